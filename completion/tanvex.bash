# Bash completion for tanvex: the options, and file names, with the map
# files' names offered first: four characters, R, one or two characters and
# .txt in any case (ADELR01.txt, and 1B27R0.TXT of a site numbered 0). From a build, load it with
#   . completion/tanvex.bash
# In zsh, the same file serves once bash's completion is loaded:
#   autoload -U bashcompinit && bashcompinit && . completion/tanvex.bash

_tanvex() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i word options_end=0 new_file_at=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $options_end == 0 && $word == -- ]]; then
      options_end=1
    elif [[ $options_end == 0 && ($word == -n || $word == --new-file) ]]; then
      new_file_at=$i
    fi
  done

  if [[ $options_end == 0 && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-b --backup -n --new-file -O
      --to-stdout -k --keep-date -f --force --dry-run -h --help -V --version --' -- "$cur")
    return
  fi

  compopt -o filenames 2>/dev/null
  # The second name after --new-file is the new file: any name will do.
  local names=0
  if ((new_file_at > 0)); then
    for ((i = new_file_at + 1; i < COMP_CWORD; i++)); do
      [[ $options_end == 0 && ${COMP_WORDS[i]} == -* ]] || names=$((names + 1))
    done
  fi
  if ((new_file_at == 0 || names == 0)); then
    # Map files and folders first; every file where no map file matches.
    local file base
    COMPREPLY=()
    while IFS= read -r file; do
      base=${file##*/}
      if [[ ! -d $file && ($base == ????[rR]?.[tT][xX][tT] ||
        $base == ????[rR]??.[tT][xX][tT]) ]]; then
        COMPREPLY+=("$file")
      fi
    done < <(compgen -f -- "$cur")
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
    if ((${#COMPREPLY[@]} > 0)); then
      local only_folders=1 reply
      for reply in "${COMPREPLY[@]}"; do
        [[ -d $reply ]] || only_folders=0
      done
      ((only_folders == 0)) && return
    fi
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _tanvex tanvex tanvex.exe
