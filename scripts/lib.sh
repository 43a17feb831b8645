# Shared by scripts/example, scripts/test and .ci/run: where things are, what
# the build needs, and how to make a scratch copy of the example board.
# Source it; it sets no shell options of its own.

QUELDAR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The build folder of the README's commands; another one can be given.
QUELDAR_BUILD_DIR=${QUELDAR_BUILD_DIR:-$QUELDAR_ROOT/build}
QUELDAR_JOBS=${QUELDAR_JOBS:-$(nproc 2>/dev/null || echo 4)}
# strace: the end-to-end test of a run's host calls, skipped without it;
# dos2unix: unix2dos, which the README has convert a directory file with
# Unix line ends; patch: the dry run's diff applied by the tests.
QUELDAR_APT_PACKAGES=(cmake g++ make libgtest-dev libgmock-dev strace dos2unix patch)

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
  if [[ ${1:-} == tests ]] && ! command -v patch >/dev/null; then missing+=(patch); fi
  if ((${#missing[@]})); then
    printf 'error: missing: %s\n' "${missing[*]}" >&2
    printf 'Install what the build needs, as root, with:\n  apt-get update && apt-get install -y %s\n' \
      "${QUELDAR_APT_PACKAGES[*]}" >&2
    exit 1
  fi
}

# configure_and_build [--target NAME] [cmake options...]: configures the
# build folder (again, which is cheap) and builds the target, or everything.
configure_and_build() {
  local -a target=()
  if [[ ${1:-} == --target ]]; then
    target=(--target "$2")
    shift 2
  fi
  say "Configuring $QUELDAR_BUILD_DIR"
  cmake -S "$QUELDAR_ROOT" -B "$QUELDAR_BUILD_DIR" "$@" >/dev/null
  say "Building ${target[1]:-everything} with $QUELDAR_JOBS jobs"
  cmake --build "$QUELDAR_BUILD_DIR" -j "$QUELDAR_JOBS" "${target[@]}"
}

# copy_board FOLDER: FOLDER becomes a pristine copy of the example board.
copy_board() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -R "$QUELDAR_ROOT/examples/board/." "$1/"
}

# expect_new_entry FILE SIZE: the last line of the directory file FILE is the
# example board's new entry for a files list of SIZE bytes, dated today (or
# an hour ago, for a run just before midnight), and no old entry is left.
expect_new_entry() {
  local entry date
  entry=$(tail -n 1 "$1")
  entry=${entry%$'\r'}
  for date in "$(date +%m-%d-%y)" "$(date -d '1 hour ago' +%m-%d-%y)"; do
    [[ $entry == "$(printf '%-14s%7s  %s  ' ALLFILES.ZIP "$2" "$date")"* ]] || continue
    [[ $(grep -c '^ALLFILES.ZIP' "$1") == 1 ]] || die "the old entry is still in $1"
    printf '%s\n' "$entry"
    return
  done
  die "no new entry at the end of $1: '$entry'"
}

# check_links FOLDER: every relative link of the Markdown files in FOLDER and
# below it names a file or folder that is there.
check_links() {
  local file target
  while IFS= read -r file; do
    while IFS= read -r target; do
      [[ $target == *://* || -e $(dirname "$file")/$target ]] ||
        die "${file#"$1"/} links to $target, which is not there"
    done < <(grep -o '\]([^)#]*' "$file" | cut -c3-)
  done < <(find "$1" -name '*.md')
}
