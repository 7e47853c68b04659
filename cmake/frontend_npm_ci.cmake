# Runs `npm ci` in WEB_DIR unless web/node_modules was installed from the current lock file
# (npm records each install in node_modules/.package-lock.json), then touches STAMP.
# Skipping a matching install keeps build trees from reinstalling under each other.
cmake_minimum_required(VERSION 3.25)

set(_lock ${WEB_DIR}/package-lock.json)
set(_installed ${WEB_DIR}/node_modules/.package-lock.json)
# Build trees configured side by side must not install into the same node_modules at once.
# The lock lives outside node_modules, which `npm ci` removes.
string(SHA256 _key "${WEB_DIR}")
string(SUBSTRING "${_key}" 0 16 _key)
file(LOCK "/tmp/tolvasse-npm-ci-${_key}.lock" GUARD PROCESS TIMEOUT 900)

set(_need TRUE)
# npm writes its record after every install, so a record at least as new as the lock file
# means the tree was installed from this lock file (or a later edit went through npm too).
if(EXISTS ${_installed} AND ${_installed} IS_NEWER_THAN ${_lock})
  set(_need FALSE)
endif()

if(_need)
  message(STATUS "npm ci in ${WEB_DIR}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR} (${_rc})")
  endif()
endif()
file(TOUCH ${STAMP})
