# The list of every file `cmake --install` put on the machine, installed with them as
# <libdir>/ravlo/install_manifest.txt: the uninstaller removes exactly these files. Include this
# file after every other install rule (CMP0082 runs install rules in the order they are written).
install(CODE "
  set(_ravlo_manifest \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/ravlo/install_manifest.txt\")
  set(_ravlo_lines \"\")
  foreach(_ravlo_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    if(DEFINED ENV{DESTDIR} AND NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
      string(LENGTH \"\$ENV{DESTDIR}\" _ravlo_length)
      string(SUBSTRING \"\${_ravlo_file}\" 0 \${_ravlo_length} _ravlo_head)
      if(_ravlo_head STREQUAL \"\$ENV{DESTDIR}\")
        string(SUBSTRING \"\${_ravlo_file}\" \${_ravlo_length} -1 _ravlo_file)
      endif()
    endif()
    string(APPEND _ravlo_lines \"\${_ravlo_file}\\n\")
  endforeach()
  file(WRITE \"\$ENV{DESTDIR}\${_ravlo_manifest}\" \"\${_ravlo_lines}\")
  file(CHMOD \"\$ENV{DESTDIR}\${_ravlo_manifest}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${_ravlo_manifest}\")
")
