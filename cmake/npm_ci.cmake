# Runs `npm ci` in DIR unless DIR/node_modules was installed from the current lock file (npm
# records each install in node_modules/.package-lock.json), then touches STAMP when given.
# The one rule for every install: the build runs it for web/, scripts/deps.sh for web/ and
# tests/e2e/, so a tree that matches its lock file is never reinstalled and needs no registry.
#
#   cmake -DDIR=<folder with package-lock.json> -DNPM=<npm> [-DSTAMP=<file>] -P npm_ci.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DIR OR NOT NPM)
  message(FATAL_ERROR "npm_ci.cmake needs -DDIR=<folder> and -DNPM=<npm>")
endif()
set(_lock ${DIR}/package-lock.json)
set(_installed ${DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${_lock})
  message(FATAL_ERROR "${_lock} is missing")
endif()
# Installs side by side (two build trees, or a build and scripts/deps.sh) must not write the
# same node_modules at once. The lock lives outside node_modules, which `npm ci` removes.
string(SHA256 _key "${DIR}")
string(SUBSTRING "${_key}" 0 16 _key)
file(LOCK "/tmp/tolvasse-npm-ci-${_key}.lock" GUARD PROCESS TIMEOUT 900)

set(_need TRUE)
# npm writes its record after every install, so a record at least as new as the lock file
# means the tree was installed from this lock file (or a later edit went through npm too).
if(EXISTS ${_installed} AND ${_installed} IS_NEWER_THAN ${_lock})
  set(_need FALSE)
endif()

if(_need)
  message(STATUS "npm ci in ${DIR}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${DIR} (${_rc})")
  endif()
endif()
if(STAMP)
  # The Makefile generators do not create a custom command's output folder.
  get_filename_component(_stamp_dir ${STAMP} DIRECTORY)
  file(MAKE_DIRECTORY ${_stamp_dir})
  file(TOUCH ${STAMP})
endif()
