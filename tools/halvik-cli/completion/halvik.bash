# bash completion for halvik, the DURVEX command line.    -*- shell-script -*-
# Installed as share/bash-completion/completions/halvik. The commands and
# options are those of `halvik --help` and `halvik help COMMAND` (a test
# compares them).

_halvik() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local global="--host -u --url --port --timeout --deadline --json -r --repeat -i --repeat-interval --trace
                  --trace-full --version --help"
    local valued="--host|-u|--url|--port|--timeout|--deadline|-r|--repeat|-i|--repeat-interval"
    local commands="status reset server-exit do open script devices logs events waveform raw latency snapshot
                    shell help"
    case $prev in
        --csv | --plot | --hdf5 | --npy)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --from)
            COMPREPLY=($(compgen -W "first last current" -- "$cur"))
            return
            ;;
        --count | --interval | --probe | --unit) return ;;
    esac
    if [[ $prev == @($valued) ]]; then
        return
    fi
    # The command: the first word that is no option and no option's value.
    local i command= at=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == @($valued) ]]; then
            ((i++))
        elif [[ ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]} at=$i
            break
        fi
    done
    local options=
    case $command in
        "")
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$global" -- "$cur")) ||
                COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
        help)
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
        script)
            if ((at == COMP_CWORD - 1)); then
                COMPREPLY=($(compgen -W "run pause resume end source" -- "$cur"))
                return
            fi
            ;;
        server-exit) options="-y --yes" ;;
        logs) options="--contents" ;;
        events) options="--from --count" ;;
        waveform) options="--csv --plot --hdf5 --npy --overwrite --scaled --unit" ;;
        latency) options="--count --interval" ;;
        snapshot)
            options="--probe --hdf5 --overwrite"
            [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- "$cur")) && return
            ;;
    esac
    [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
}
complete -F _halvik halvik
