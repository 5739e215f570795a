/*
 * Tests two helpers on desktop-integration text. WithoutDefaultApplication drops one desktop file
 * name from the [Default Applications] group, and leaves other groups, comments and other
 * applications as written. DesktopEntryMimeTypes reads the MimeType list of a desktop entry's main
 * group. The second test also checks the installed entry against a fixed set of types.
 */
#include "app/Registration.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace zerimo;

// Each case gives whole file text before and after. Names match as whole list entries, so one that
// merely contains ours stays.
TEST(Registration, UnregisterTakesOnlyOurApplicationOutOfTheDefaults) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    // A line whose only entry is ours disappears entirely, while the group header stays.
    const Case cases[] = {
        {"sole default goes", "[Default Applications]\nimage/png=zerimo.desktop\n",
         "[Default Applications]\n"},
        {"first of several", "[Default Applications]\nimage/png=zerimo.desktop;gimp.desktop;\n",
         "[Default Applications]\nimage/png=gimp.desktop;\n"},
        {"other defaults kept as written",
         "[Default Applications]\nimage/jpeg=eog.desktop\nimage/x-tga=zerimo.desktop\n",
         "[Default Applications]\nimage/jpeg=eog.desktop\n"},
        {"a longer name that contains ours is not ours",
         "[Default Applications]\nimage/png=xzerimo.desktop\n",
         "[Default Applications]\nimage/png=xzerimo.desktop\n"},
        {"other groups untouched",
         "[Added Associations]\nimage/png=zerimo.desktop;\n[Default "
         "Applications]\nimage/png=zerimo.desktop\n",
         "[Added Associations]\nimage/png=zerimo.desktop;\n[Default Applications]\n"},
        {"comments and blank lines kept", "# mine\n\n[Default Applications]\n# x=zerimo.desktop\n",
         "# mine\n\n[Default Applications]\n# x=zerimo.desktop\n"},
        {"empty list", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutDefaultApplication(c.before, "zerimo.desktop").toStdString(), c.after) << c.name;
}

TEST(Registration, MimeTypesComeFromTheDesktopEntry) {
    // The trailing semicolon gives no empty entry, so exactly two types come back.
    EXPECT_EQ(DesktopEntryMimeTypes("[Desktop Entry]\nName=Z\nMimeType=image/png;image/x-tga;\n"),
              (QStringList{"image/png", "image/x-tga"}));
    // Only the main group counts; an action's group has no types of its own here.
    EXPECT_TRUE(DesktopEntryMimeTypes("[Desktop Action x]\nMimeType=image/png;\n").isEmpty());

    // The installed entry names every type the viewer registers for, the readers' own ones too.
    QFile entry(ZERIMO_LANG_DIR "/../resources/zerimo.desktop");
    // The entry is found through the language directory's sibling resources folder, joined by
    // literal concatenation.
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList types = DesktopEntryMimeTypes(QString::fromUtf8(entry.readAll()));
    // Only membership is checked, so extra types in the entry pass.
    for (const char* t : {"image/jpeg", "image/png", "image/x-tga", "image/vnd.adobe.photoshop",
                          "image/x-pcx", "image/heif", "image/avif", "image/webp"})
        EXPECT_TRUE(types.contains(t)) << t;
}
