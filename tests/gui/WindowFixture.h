#pragma once
// A main window of 800 x 600 with its document, in English and with the arrow tool, for the widget
// tests that drive the real frame.

#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/MainFrame.h"
#include "view/ZerimoView.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zerimo {

/// Runs `act` on the modal dialog of type D as soon as it is open.
template <typename D> void WhenModal(std::function<void(D&)> act) {
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d) {
            ADD_FAILURE() << "no modal dialog of the expected type";
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
            return;
        }
        act(*d);
    });
}

struct WindowFixture : ::testing::Test {
    CZerimoApp& app = App();
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<CZerimoDoc> doc;
    QTemporaryDir dir;

    void SetUp() override {
        app.languageFile = "Default";
        app.languageStrings = CLanguageStrings();
        app.ToolMode = tool::kHand;
        app.fullScreen = 0;
        frame = std::make_unique<CMainFrame>(app);
        frame->resize(800, 600);
        doc = std::make_unique<CZerimoDoc>(*frame);
        frame->SetDocument(doc.get());
        app.frame = frame.get();
        app.doc = doc.get();
    }
    void TearDown() override {
        app.ToolMode = tool::kHand;
        app.frame = nullptr;
        app.doc = nullptr;
        doc.reset();
        frame.reset();
    }
    CZerimoView& View() { return frame->View(); }
};

} // namespace zerimo
