# bash completion for quorndale-cli                        -*- shell-script -*-
# Completes commands, each command's options, the values of --scheme and --format, and
# file names where a file goes (merge's BASE, and any number of copies).

_quorndale_cli()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # Without bash-completion: bash splits "--format=csv" at the "=" into three words.
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        if [[ $cur == = ]]; then
            cur=
        elif [[ $prev == = ]]; then
            prev=${words[cword - 2]}
        fi
    fi

    case $prev in
        --scheme)
            mapfile -t COMPREPLY < <(compgen -W 'none http https' -- "$cur")
            return
            ;;
        --format)
            mapfile -t COMPREPLY < <(compgen -W 'json csv' -- "$cur")
            return
            ;;
        --port)
            return
            ;;
        --base)
            if declare -F _filedir >/dev/null; then
                _filedir
            else
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
    esac
    $split && return

    # The command is the first operand; options and their values may stand anywhere.
    local i word command='' operands=0 ended=false
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if ! $ended; then
            case $word in
                --)
                    ended=true
                    continue
                    ;;
                --scheme | --port | --format | --base)
                    [[ ${words[i + 1]} == = ]] && ((i++))
                    ((i++))
                    continue
                    ;;
                -?*)
                    continue
                    ;;
            esac
        fi
        if [[ -z $command ]]; then
            command=$word
        else
            ((operands++))
        fi
    done

    if ! $ended && [[ $cur == -* ]]; then
        local options='--help --version'
        case $command in
            show | ls) options+=' --plain --accept-unsealed' ;;
            write) options+=' --plain --sealed --unseal' ;;
            link | open) options+=' --plain --scheme --port --accept-unsealed' ;;
            export) options+=' --plain --format --accept-unsealed' ;;
            import) options+=' --format --accept-unsealed' ;;
            merge) options+=' --dry-run --base --accept-unsealed' ;;
            add | remove) options+=' --accept-unsealed' ;;
            *) options+=' --plain --sealed --unseal --scheme --port --format --dry-run --base --accept-unsealed' ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'show write link open ls add remove export import merge' -- "$cur")
        return
    fi

    # Only files are completed: names, URLs, paths and extensions are behind the password.
    local file=false
    case $command in
        write | import) ((operands < 2)) && file=true ;;
        merge) file=true ;;
        show | link | open | ls | add | remove | export) ((operands == 0)) && file=true ;;
    esac
    if $file; then
        if declare -F _filedir >/dev/null; then
            _filedir
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
    fi
} &&
    complete -F _quorndale_cli quorndale-cli

# ex: filetype=sh
