# Adds a sub-folder when it has a CMakeLists.txt of its own.
function(ravlo_add_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every direct sub-folder of dir that has a CMakeLists.txt.
function(ravlo_add_optional_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Collects the sources (*.cpp) of a folder tree, headers included for IDEs and moc.
function(ravlo_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(SORT srcs)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# A GoogleTest executable registered with CTest, one CTest entry per test case, each labelled
# with the program's name (`ctest -L test_daemon_endtoend` runs one program's cases).
# Programs that share state no test can make its own (the build tree's install manifest) name it
# in RAVLO_TEST_LOCKS_<name>, so that CTest never runs two of them at once.
function(ravlo_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock RavloTestSupport ${ARG_LIBS})
  set(locks "")
  if(DEFINED RAVLO_TEST_LOCKS_${name})
    set(locks RESOURCE_LOCK "${RAVLO_TEST_LOCKS_${name}}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "RAVLO_BUILD_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0"
               LABELS ${name} ${locks})
endfunction()

# A plug-in bundle: a folder Name.bundle holding Info.plist and the shared object.
# ravlo_add_bundle(Target NAME Name DEST <folder> INFO <Info.plist.in> SOURCES ... LIBS ...)
function(ravlo_add_bundle target)
  cmake_parse_arguments(ARG "" "NAME;DEST;INFO;INSTALL_DEST" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set(bundle_dir ${ARG_DEST}/${ARG_NAME}.bundle)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_NAME} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${bundle_dir})
  set(BUNDLE_EXECUTABLE ${ARG_NAME}.so)
  set(BUNDLE_NAME ${ARG_NAME})
  configure_file(${ARG_INFO} ${bundle_dir}/Info.plist @ONLY)
  if(ARG_INSTALL_DEST)
    install(TARGETS ${target} LIBRARY DESTINATION ${ARG_INSTALL_DEST}/${ARG_NAME}.bundle)
    install(FILES ${bundle_dir}/Info.plist DESTINATION ${ARG_INSTALL_DEST}/${ARG_NAME}.bundle)
  endif()
endfunction()

# A set-up user-interface plug-in: a bundle in the Resources folder of its device plug-in's
# bundle, with its strings table in Resources/en.lproj.
# ravlo_add_setup_ui_bundle(Target DEVICE_BUNDLE <device bundle name> STRINGS <file> SOURCES ... LIBS ...)
function(ravlo_add_setup_ui_bundle target)
  cmake_parse_arguments(ARG "" "DEVICE_BUNDLE;STRINGS" "SOURCES;LIBS" ${ARGN})
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
  set(resources ${RAVLO_BUILD_PLUGINS_DIR}/${ARG_DEVICE_BUNDLE}.bundle/Resources)
  set(install_resources ${CMAKE_INSTALL_LIBDIR}/ravlo/Plugins/${ARG_DEVICE_BUNDLE}.bundle/Resources)
  ravlo_add_bundle(${target} NAME ${target} DEST ${resources} INFO ${CMAKE_CURRENT_SOURCE_DIR}/Info.plist.in
    INSTALL_DEST ${install_resources} SOURCES ${ARG_SOURCES} LIBS RavloUIKit RavloKit ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  set(strings_out ${resources}/${target}.bundle/Resources/en.lproj/Localizable.strings)
  configure_file(${ARG_STRINGS} ${strings_out} COPYONLY)
  install(FILES ${strings_out} DESTINATION ${install_resources}/${target}.bundle/Resources/en.lproj)
endfunction()
