# What the Windows cross build needs besides the toolchain file: GoogleTest built from Debian's
# sources, every program in bin/ beside the DLLs and Qt plugins it loads (so tests run under
# Wine as they are and the installer takes bin/ as it is).
set(VELUNOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELUNOR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
    set_target_properties(${t} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    if(NOT TARGET GTest::${t})
        add_library(GTest::${t} ALIAS ${t})
    endif()
endforeach()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_link_options($<$<CONFIG:Release>:-s>)
set(VELUNOR_WINDOWS_BIN ${CMAKE_BINARY_DIR}/bin)

# The runtime beside the programs: Qt, libjpeg, the mingw runtime and the plugins Qt loads.
get_filename_component(velunor_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(velunor_dlls
    ${velunor_qt_prefix}/bin/Qt6Core.dll ${velunor_qt_prefix}/bin/Qt6Gui.dll
    ${velunor_qt_prefix}/bin/Qt6Widgets.dll ${velunor_qt_prefix}/bin/Qt6Test.dll
    ${velunor_qt_prefix}/bin/libjpeg-62.dll)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        find_file(path_${dll} ${dll} PATHS /usr/x86_64-w64-mingw32/lib NO_CMAKE_FIND_ROOT_PATH
                  NO_DEFAULT_PATH REQUIRED)
        set(path ${path_${dll}})
    endif()
    list(APPEND velunor_dlls ${path})
endforeach()
set(velunor_plugins platforms/qwindows.dll platforms/qoffscreen.dll
    styles/qwindowsvistastyle.dll imageformats/qjpeg.dll imageformats/qico.dll)

# Debian's mingw runtime DLLs carry their debugging symbols: 24 MB of libstdc++ alone.
find_program(VELUNOR_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)
set(velunor_copies "")
foreach(dll ${velunor_dlls})
    get_filename_component(name ${dll} NAME)
    add_custom_command(OUTPUT ${VELUNOR_WINDOWS_BIN}/${name}
                       COMMAND ${CMAKE_COMMAND} -E copy ${dll} ${VELUNOR_WINDOWS_BIN}/
                       COMMAND ${VELUNOR_MINGW_STRIP} --strip-debug ${VELUNOR_WINDOWS_BIN}/${name}
                       DEPENDS ${dll} VERBATIM)
    list(APPEND velunor_copies ${VELUNOR_WINDOWS_BIN}/${name})
endforeach()
foreach(plugin ${velunor_plugins})
    get_filename_component(dir ${plugin} DIRECTORY)
    add_custom_command(OUTPUT ${VELUNOR_WINDOWS_BIN}/${plugin}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUNOR_WINDOWS_BIN}/${dir}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different
                               ${velunor_qt_prefix}/plugins/${plugin} ${VELUNOR_WINDOWS_BIN}/${dir}/
                       DEPENDS ${velunor_qt_prefix}/plugins/${plugin} VERBATIM)
    list(APPEND velunor_copies ${VELUNOR_WINDOWS_BIN}/${plugin})
endforeach()
# Qt's offscreen platform, which the tests use, finds no Windows fonts: it reads the fonts under
# the Qt library path (bin/lib/fonts here). The same family as the Linux tests measure with; the
# installer does not ship them.
foreach(font DejaVuSans.ttf DejaVuSans-Bold.ttf)
    set(source /usr/share/fonts/truetype/dejavu/${font})
    add_custom_command(OUTPUT ${VELUNOR_WINDOWS_BIN}/lib/fonts/${font}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUNOR_WINDOWS_BIN}/lib/fonts
                       COMMAND ${CMAKE_COMMAND} -E copy ${source} ${VELUNOR_WINDOWS_BIN}/lib/fonts/
                       DEPENDS ${source} VERBATIM)
    list(APPEND velunor_copies ${VELUNOR_WINDOWS_BIN}/lib/fonts/${font})
endforeach()
# Qt's own texts in Russian: the Windows Qt has no translations, Debian's file is the same on
# every platform. The program looks for it in "translations" beside itself.
set(velunor_qt_translation /usr/share/qt6/translations/qtbase_ru.qm)
if(NOT EXISTS ${velunor_qt_translation})
    message(FATAL_ERROR "${velunor_qt_translation} is missing: install qt6-translations-l10n")
endif()
add_custom_command(OUTPUT ${VELUNOR_WINDOWS_BIN}/translations/qtbase_ru.qm
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUNOR_WINDOWS_BIN}/translations
                   COMMAND ${CMAKE_COMMAND} -E copy ${velunor_qt_translation}
                           ${VELUNOR_WINDOWS_BIN}/translations/
                   DEPENDS ${velunor_qt_translation} VERBATIM)
list(APPEND velunor_copies ${VELUNOR_WINDOWS_BIN}/translations/qtbase_ru.qm)

# The program's icon in every size the shell asks for, made from the same pictures as the Linux
# desktop's; the programs and the installer carry it.
enable_language(RC)
find_program(VELUNOR_CONVERT convert REQUIRED)
set(VELUNOR_WINDOWS_ICON ${CMAKE_BINARY_DIR}/windows/velunor-configurator.ico)
set(velunor_icon_pictures "")
foreach(size 16 32 48 64 128 256)
    list(APPEND velunor_icon_pictures
         ${PROJECT_SOURCE_DIR}/packaging/icons/velunor-configurator-${size}.png)
endforeach()
add_custom_command(OUTPUT ${VELUNOR_WINDOWS_ICON}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
                   COMMAND ${VELUNOR_CONVERT} ${velunor_icon_pictures} ${VELUNOR_WINDOWS_ICON}
                   DEPENDS ${velunor_icon_pictures} VERBATIM)
list(APPEND velunor_copies ${VELUNOR_WINDOWS_ICON})
add_custom_target(velunor_windows_runtime ALL DEPENDS ${velunor_copies})

# velunor_windows_resources(TARGET DESCRIPTION): the icon and a version resource for a program.
function(velunor_windows_resources target description)
    set(VELUNOR_RC_NAME ${target})
    set(VELUNOR_RC_DESCRIPTION "${description}")
    set(rc ${CMAKE_BINARY_DIR}/windows/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VELUNOR_WINDOWS_ICON})
endfunction()
