# Install-time helpers (included from the install script): configuration files an administrator
# edits are never overwritten.
#
# vxsafe_install_config(SOURCE DIR NAME): writes the shipped SOURCE as DIR/NAME.default every
# time (the current shipped text, to compare with), and as DIR/NAME only when DIR/NAME does not
# exist yet (nor a link of that name). DIR is absolute; DESTDIR is put in front here.
#
# vxsafe_install_rule_link(LINK TARGET): makes LINK a symbolic link to TARGET (relative or
# absolute), unless LINK is a file of its own (the rule file of an earlier installation, which
# the engine then goes on reading): that one is left as it is, with a message.

function(vxsafe_install_config source dir name)
  set(dir "$ENV{DESTDIR}${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(READ "${source}" text)
  file(WRITE "${dir}/${name}.default" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}.default")
  if(EXISTS "${dir}/${name}" OR IS_SYMLINK "${dir}/${name}")
    message(STATUS "Kept: ${dir}/${name} (the shipped one is ${name}.default)")
  else()
    message(STATUS "Installing: ${dir}/${name}")
    file(WRITE "${dir}/${name}" "${text}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

function(vxsafe_install_rule_link link target)
  set(link "$ENV{DESTDIR}${link}")
  if(EXISTS "${link}" AND NOT IS_SYMLINK "${link}")
    message(STATUS "Kept: ${link}, a rule file of an earlier installation, which the library "
                   "goes on reading; move it to ${target} and install again to use the new place")
    return()
  endif()
  get_filename_component(dir "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(REMOVE "${link}")
  message(STATUS "Installing: ${link} -> ${target}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
