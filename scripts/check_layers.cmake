# Fails on an include that crosses the layers of cmake/layers.cmake: a folder
# of src/ including one it may not use, by quotes or angle brackets; any
# include that climbs with "..", which would hide the folder it reaches; a Qt
# module beyond Qt Core in the folders kept free of windows. main.cpp wires
# everything and may use every folder. A test of a lower folder may use what
# that folder may use; a window's tests drive the program as a whole. The
# README's layout table must say what the table says.
#   cmake -DSOURCE_DIR=<source> -DQT_CORE_HEADERS=<QtCore include dir> -P check_layers.cmake

cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/layers.cmake)

set(_faults "")

# Checks every include of file against the folders in allowed; core_only
# limits Qt to Qt Core.
function(check_file file allowed core_only who)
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
        elseif(core_only AND _path MATCHES "^(Qt[A-Za-z]*/)?(Q[A-Za-z]*)$")
            set(_module "${CMAKE_MATCH_1}")
            set(_header "${CMAKE_MATCH_2}")
            if((_module AND NOT _module STREQUAL "QtCore/") OR NOT EXISTS "${QT_CORE_HEADERS}/${_header}")
                list(APPEND _faults "${file}: ${line} (${who} may use Qt Core only)")
            endif()
        endif()
    endforeach()
    set(_faults "${_faults}" PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS QUORVALE_FOLDERS)
    set(_allowed ${folder} ${QUORVALE_USES_${folder}})
    set(_core FALSE)
    if(folder IN_LIST QUORVALE_QT_CORE_ONLY)
        set(_core TRUE)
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
check_file(${SOURCE_DIR}/src/main.cpp "${QUORVALE_FOLDERS}" FALSE "main.cpp")

foreach(folder IN LISTS QUORVALE_BELOW)
    file(GLOB _files ${SOURCE_DIR}/tests/${folder}/*.h ${SOURCE_DIR}/tests/${folder}/*.cpp)
    foreach(file IN LISTS _files)
        check_file(${file} "${folder};${QUORVALE_USES_${folder}}" FALSE "tests/${folder}")
    endforeach()
endforeach()

# The README's layout table says the same as the table above: each row's
# folders (first column) and the folders they may use (last column, where
# "all of the above" stands for every folder below the windows).
file(STRINGS ${SOURCE_DIR}/README.md _rows REGEX "^\\| `[a-z_]+/`")
set(_described "")
foreach(row IN LISTS _rows)
    string(REGEX MATCH "^\\|([^|]*)\\|.*\\|([^|]*)\\|[ \t]*$" _cells "${row}")
    set(_first "${CMAKE_MATCH_1}")
    set(_last "${CMAKE_MATCH_2}")
    string(REGEX MATCHALL "`([a-z_]+)/`" _row_folders "${_first}")
    string(REGEX MATCHALL "`([a-z_]+)`" _uses "${_last}")
    string(REGEX REPLACE "`([a-z_]+)/?`" "\\1" _row_folders "${_row_folders}")
    string(REGEX REPLACE "`([a-z_]+)`" "\\1" _uses "${_uses}")
    if(_last MATCHES "all of the above")
        list(APPEND _uses ${QUORVALE_BELOW})
    endif()
    list(SORT _uses)
    foreach(folder IN LISTS _row_folders)
        list(APPEND _described ${folder})
        set(_expected ${QUORVALE_USES_${folder}})
        list(SORT _expected)
        if(NOT folder IN_LIST QUORVALE_FOLDERS)
            list(APPEND _faults "README.md: the layout table names ${folder}/, which cmake/layers.cmake does not")
        elseif(NOT "${_uses}" STREQUAL "${_expected}")
            string(REPLACE ";" ", " _said "${_uses}")
            string(REPLACE ";" ", " _built "${_expected}")
            list(APPEND _faults "README.md: ${folder}/ may use \"${_said}\" there, \"${_built}\" in cmake/layers.cmake")
        endif()
    endforeach()
endforeach()
foreach(folder IN LISTS QUORVALE_FOLDERS)
    if(NOT folder IN_LIST _described)
        list(APPEND _faults "README.md: the layout table has no row for ${folder}/")
    endif()
endforeach()

if(_faults)
    list(JOIN _faults "\n" _text)
    message(FATAL_ERROR "The layers are broken:\n${_text}")
endif()
