# Bash completion for lpk: commands, the options of each, archives, replays,
# folders, and the entry names of the archive on the line. Needs nothing but
# bash itself.

_lpk_entries() {
  local archive=$1
  [[ -f $archive || -f $archive.lpk ]] || return
  lpk list -q -- "$archive" 2>/dev/null
}

# The words of the list that begin with the word being completed.
_lpk_reply() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
}

# Folders that begin with the word being completed.
_lpk_folders() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}

# Files with one of the extensions (any case), and folders to go on into.
_lpk_files() {
  local file extension
  _lpk_folders
  while IFS= read -r file; do
    for extension in "$@"; do
      [[ ${file,,} == *."$extension" ]] && COMPREPLY+=("$file")
    done
  done < <(compgen -f -- "$cur")
}

_lpk() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local words=("${COMP_WORDS[@]}") cword=$COMP_CWORD

  local commands="add extract list test cat delete check info upgrade"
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
    -C | --directory) _lpk_folders; return ;;
    -j | --threads) _lpk_reply "1 2 4 8 $(nproc 2>/dev/null)"; return ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _lpk_reply "$general"
    else
      _lpk_reply "$commands"
    fi
    return
  fi

  if [[ $cur == -* ]]; then
    local own=""
    case $command in
      add) own="-r --recursive --classic -j --threads" ;;
      extract) own="-C --directory -f --force -k --keep --stored-names --sync -j --threads" ;;
      list) own="-l --long --json -j --threads" ;;
      test | check | upgrade) own="-j --threads" ;;
    esac
    _lpk_reply "$general $own"
    return
  fi

  case $command in
    check) _lpk_files rpl ;;
    info)
      if [[ $operands -eq 0 ]]; then
        _lpk_files rpl lpk
      else
        _lpk_reply "$(_lpk_entries "$archive")"
      fi
      ;;
    add)
      if [[ $operands -eq 0 ]]; then _lpk_files lpk; else _lpk_files rpl; fi
      ;;
    upgrade) _lpk_files lpk ;;
    extract | list | test | cat | delete)
      if [[ $operands -eq 0 ]]; then
        _lpk_files lpk
      else
        _lpk_reply "$(_lpk_entries "$archive")"
      fi
      ;;
  esac
} && complete -F _lpk lpk
