# Shared by scripts/example, scripts/test and .ci/run: where things are, what
# the build needs, and how to make a scratch copy of the example board.
# Source it; it sets no shell options of its own.

QUELDAR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The build folder of the README's commands; another one can be given.
QUELDAR_BUILD_DIR=${QUELDAR_BUILD_DIR:-$QUELDAR_ROOT/build}
QUELDAR_JOBS=${QUELDAR_JOBS:-$(nproc 2>/dev/null || echo 4)}
QUELDAR_APT_PACKAGES=(cmake g++ make libgtest-dev libgmock-dev)

say() { printf '== %s\n' "$*"; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

have_gtest() {
  local dir
  for dir in /usr/include /usr/local/include; do
    [[ -e $dir/gtest/gtest.h && -e $dir/gmock/gmock.h ]] && return 0
  done
  return 1
}

# need_tools [tests]: stops with the install line when a tool is missing;
# "tests" also asks for GoogleTest.
need_tools() {
  local missing=() tool
  for tool in cmake g++ make; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [[ ${1:-} == tests ]] && ! have_gtest; then missing+=("GoogleTest headers"); fi
  if ((${#missing[@]})); then
    printf 'error: missing: %s\n' "${missing[*]}" >&2
    printf 'Install what the build needs with:\n  sudo apt-get install %s\n' \
      "${QUELDAR_APT_PACKAGES[*]}" >&2
    exit 1
  fi
}

# configure_and_build [cmake options...]: configures the build folder (again,
# which is cheap) and builds everything in it.
configure_and_build() {
  say "Configuring $QUELDAR_BUILD_DIR"
  cmake -S "$QUELDAR_ROOT" -B "$QUELDAR_BUILD_DIR" "$@" >/dev/null
  say "Building with $QUELDAR_JOBS jobs"
  cmake --build "$QUELDAR_BUILD_DIR" -j "$QUELDAR_JOBS"
}

# True when a host name can be reached under a DOS name: no leading dot, at
# most one dot, no byte a DOS name cannot hold, and a base of at most eight
# characters when there is a dot (a longer base without one is folded).
has_dos_form() {
  local name=$1 dots base
  [[ -n $name && $name != .* ]] || return 1
  [[ $name != *[\"+,:\;\<=\>\[\]\|\\*?]* && $name != *[[:cntrl:]]* ]] || return 1
  dots=${name//[^.]/}
  ((${#dots} <= 1)) || return 1
  base=${name%%.*}
  [[ $name != *.* ]] || ((${#base} <= 8))
}

# True when the program can take this absolute folder as its working
# directory: every name on the way has a DOS form and the DOS path leaves
# room for a file name within the 128 characters a DOS path may have.
usable_working_directory() {
  local path=$1 name base extension length=2 folded
  local -a names
  IFS=/ read -r -a names <<<"${path#/}"
  for name in "${names[@]}"; do
    [[ -n $name ]] || continue
    has_dos_form "$name" || return 1
    base=${name%%.*} extension=${name#*.}
    if [[ $name == *.* ]]; then
      folded=$((${#base} + 1 + (${#extension} < 3 ? ${#extension} : 3)))
    elif ((${#name} > 8)); then
      folded=$((8 + 1 + (${#name} - 8 < 3 ? ${#name} - 8 : 3)))
    else
      folded=${#name}
    fi
    length=$((length + 1 + folded))
  done
  ((length + 13 <= 128))
}

# board_folder NAME: a folder for a scratch board, NAME under the build
# folder where the program can work there, otherwise a new folder in /tmp.
board_folder() {
  local wanted=$QUELDAR_BUILD_DIR/$1
  mkdir -p "$QUELDAR_BUILD_DIR"
  wanted=$(cd "$QUELDAR_BUILD_DIR" && pwd -P)/$1
  if usable_working_directory "$wanted"; then
    printf '%s\n' "$wanted"
  else
    local folder
    folder=$(mktemp -d /tmp/qvdXXXXX)
    say "$wanted has no DOS form; the board goes to $folder instead" >&2
    printf '%s\n' "$folder"
  fi
}

# copy_board FOLDER: FOLDER becomes a pristine copy of the example board.
copy_board() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -R "$QUELDAR_ROOT/examples/board/." "$1/"
}
