# Bash completion for lpk: commands, the options of each, archives, replays,
# folders, and the entry names of the archive on the line. Needs nothing but
# bash itself.

_lpk_entries() {
  local archive=$1
  [[ -f $archive || -f $archive.lpk ]] || return
  lpk list -q -- "$archive" 2>/dev/null
}

# Files with one of the extensions (any case), and folders to go on into.
_lpk_files() {
  local file extension
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -d -- "$cur"))
  while IFS= read -r file; do
    for extension in "$@"; do
      [[ ${file,,} == *."$extension" ]] && COMPREPLY+=("$file")
    done
  done < <(compgen -f -- "$cur")
}

_lpk() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local words=("${COMP_WORDS[@]}") cword=$COMP_CWORD

  local commands="add extract list test cat delete check info"
  local general="-q --quiet -v --verbose -h --help --version"
  local command="" archive="" i operands=0 options_ended=0
  for ((i = 1; i < cword; i++)); do
    local word=${words[i]}
    if [[ $options_ended -eq 0 && $word == -- ]]; then options_ended=1; continue; fi
    if [[ $options_ended -eq 0 && $word == -* ]]; then
      [[ $word == -C || $word == -j || $word == --directory || $word == --threads ]] && ((i++))
      continue
    fi
    if [[ -z $command ]]; then command=$word; continue; fi
    ((operands++))
    [[ $operands -eq 1 ]] && archive=$word
  done

  case $prev in
    -C | --directory) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -j | --threads) COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur")); return ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$general" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  if [[ $cur == -* ]]; then
    local own=""
    case $command in
      add) own="-r --recursive -j --threads" ;;
      extract) own="-C --directory -f --force -k --keep -j --threads" ;;
      list) own="-l --long --json -j --threads" ;;
      test | check) own="-j --threads" ;;
    esac
    COMPREPLY=($(compgen -W "$general $own" -- "$cur"))
    return
  fi

  case $command in
    check) _lpk_files rpl ;;
    info)
      if [[ $operands -eq 0 ]]; then
        _lpk_files rpl lpk
      else
        COMPREPLY=($(compgen -W "$(_lpk_entries "$archive")" -- "$cur"))
      fi
      ;;
    add)
      if [[ $operands -eq 0 ]]; then _lpk_files lpk; else _lpk_files rpl; fi
      ;;
    extract | list | test | cat | delete)
      if [[ $operands -eq 0 ]]; then
        _lpk_files lpk
      else
        COMPREPLY=($(compgen -W "$(_lpk_entries "$archive")" -- "$cur"))
      fi
      ;;
  esac
} && complete -F _lpk lpk
