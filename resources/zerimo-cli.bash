# bash completion for zerimo-cli

_zerimo_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="info decode convert script batch quantize thumbnail"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]} opts=""
    case $command in
    info) opts="--json --report --help" ;;
    decode) opts="--help" ;;
    convert) opts="--quality --frame --no-auto-rotate --help" ;;
    script) opts="--answer --width --height --help" ;;
    batch) opts="--to --out --prefix --quality --jobs --help" ;;
    quantize) opts="--colors --method --threads --time --help" ;;
    thumbnail) opts="-s --size --help" ;;
    *) return ;;
    esac

    # Options that take a value: offer the values that exist, or nothing to choose from.
    case $prev in
    --answer)
        COMPREPLY=($(compgen -W "yes no cancel" -- "$cur"))
        return
        ;;
    --colors)
        COMPREPLY=($(compgen -W "2 16 256 65536" -- "$cur"))
        return
        ;;
    --method)
        COMPREPLY=($(compgen -W "auto pnn pnnlab otsu scq eaq" -- "$cur"))
        return
        ;;
    --to)
        COMPREPLY=($(compgen -W ".bmp .jpg .gif .tif .png .ico .webp .heic .avif .emf" -- "$cur"))
        return
        ;;
    --out)
        _filedir -d
        return
        ;;
    --quality | --frame | --width | --height | --prefix | --jobs | --threads | -s | --size)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    _filedir
}
complete -F _zerimo_cli zerimo-cli
