# Fails on an include that crosses the layers of cmake/layers.cmake: a folder
# of src/ including one it may not use, by quotes or angle brackets; any
# include that climbs with "..", which would hide the folder it reaches; a Qt
# module beyond Qt Core in the folders kept free of windows, or beyond Qt Core
# and Qt Network in those that talk to a server. main.cpp wires everything
# and may use every folder. A test of a lower or windowless folder may use
# what that folder may use; a window's tests drive the program as a whole.
#   cmake -DSOURCE_DIR=<source> -DQT_CORE_HEADERS=<QtCore include dir> -P check_layers.cmake

cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/layers.cmake)

set(_faults "")

# Checks every include of file against the folders in allowed; qt_modules,
# when not empty, names the only Qt modules (QtCore, QtNetwork) it may use.
get_filename_component(_qt_headers "${QT_CORE_HEADERS}" DIRECTORY)
function(check_file file allowed qt_modules who)
    file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS _includes)
        if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
            continue()
        endif()
        set(_path "${CMAKE_MATCH_1}")
        if(_path MATCHES "(^|/)\\.\\.(/|$)")
            list(APPEND _faults "${file}: ${line} (name the folder instead of climbing with ..)")
        elseif(_path MATCHES "^([a-z_]+)/" AND CMAKE_MATCH_1 IN_LIST QUORVALE_FOLDERS)
            if(NOT CMAKE_MATCH_1 IN_LIST allowed)
                string(REPLACE ";" ", " _may "${allowed}")
                list(APPEND _faults "${file}: ${line} (${who} may use ${_may})")
            endif()
        elseif(qt_modules AND _path MATCHES "^(Qt[A-Za-z]*/)?(Q[A-Za-z]*)$")
            string(REPLACE "/" "" _module "${CMAKE_MATCH_1}")
            set(_header "${CMAKE_MATCH_2}")
            set(_known FALSE)
            foreach(module IN LISTS qt_modules)
                if((NOT _module OR _module STREQUAL module) AND EXISTS "${_qt_headers}/${module}/${_header}")
                    set(_known TRUE)
                endif()
            endforeach()
            if(NOT _known)
                string(REPLACE ";" ", " _may "${qt_modules}")
                list(APPEND _faults "${file}: ${line} (${who} may use ${_may} only)")
            endif()
        endif()
    endforeach()
    set(_faults "${_faults}" PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS QUORVALE_FOLDERS)
    set(_allowed ${folder} ${QUORVALE_USES_${folder}})
    set(_core "")
    if(folder IN_LIST QUORVALE_QT_CORE_ONLY)
        set(_core QtCore)
    elseif(folder IN_LIST QUORVALE_QT_NETWORK_ONLY)
        set(_core QtCore QtNetwork)
    endif()
    file(GLOB _files ${SOURCE_DIR}/src/${folder}/*.h ${SOURCE_DIR}/src/${folder}/*.cpp)
    foreach(file IN LISTS _files)
        check_file(${file} "${_allowed}" "${_core}" "src/${folder}")
    endforeach()
endforeach()

# Anything in src/ outside the folders would escape the table.
file(GLOB _loose ${SOURCE_DIR}/src/*)
foreach(entry IN LISTS _loose)
    get_filename_component(_name ${entry} NAME)
    if(NOT _name STREQUAL "main.cpp" AND NOT _name IN_LIST QUORVALE_FOLDERS)
        list(APPEND _faults "src/${_name}: not a folder of cmake/layers.cmake")
    endif()
endforeach()
check_file(${SOURCE_DIR}/src/main.cpp "${QUORVALE_FOLDERS}" "" "main.cpp")

foreach(folder IN LISTS QUORVALE_BELOW QUORVALE_HEADLESS)
    file(GLOB _files ${SOURCE_DIR}/tests/${folder}/*.h ${SOURCE_DIR}/tests/${folder}/*.cpp)
    foreach(file IN LISTS _files)
        check_file(${file} "${folder};${QUORVALE_USES_${folder}}" "" "tests/${folder}")
    endforeach()
endforeach()

if(_faults)
    list(JOIN _faults "\n" _text)
    message(FATAL_ERROR "Includes across the layers:\n${_text}")
endif()
