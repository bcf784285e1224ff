# Sourced by the build scripts. Each script owns one build folder and passes
# every setting that matters on each run, so no other command's settings
# linger in it. A folder configured with another generator (by hand, or by
# an older version of a script) is started afresh, since CMake refuses to
# switch generators in place.

# The generator the scripts use: Ninja when installed (scripts/install-deps
# installs it), else make.
build_generator() {
  if command -v ninja >/dev/null 2>&1; then
    echo Ninja
  else
    echo "Unix Makefiles"
  fi
}

# fresh_if_other_generator FOLDER GENERATOR
fresh_if_other_generator() {
  local cache=$1/CMakeCache.txt
  if [[ -f $cache ]] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$2" "$cache"; then
    echo "$1 was configured with another generator; starting it afresh" >&2
    rm -rf "$1"
  fi
}
