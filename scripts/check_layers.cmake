# Fails on an include that crosses the layers of cmake/layers.cmake: a folder
# of src/ including one it may not use, by quotes or angle brackets; any
# include that climbs with "..", which would hide the folder it reaches; a Qt
# module beyond Qt Core in the folders kept free of windows, or beyond Qt Core
# and Qt Network in those that talk to a server. main.cpp wires everything
# and may use every folder but, of the sync, only its network-free files
# (QUORVALE_SYNC_WIRE), as the windows; sync_main.cpp, the helper program
# that runs the sync, may use the sync and what lies below, no window. A test of a lower or windowless folder may use
# what that folder may use; a window's tests drive the program as a whole.
# The README's layout table must say what the table says.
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

# Faults an include of sync/ other than its network-free files.
function(check_sync_wire file who)
    file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]sync/")
    foreach(line IN LISTS _includes)
        if(line MATCHES "[<\"]sync/([a-z_]+)\\.h[>\"]" AND NOT CMAKE_MATCH_1 IN_LIST QUORVALE_SYNC_WIRE)
            list(APPEND _faults "${file}: ${line} (${who} may use only the network-free files of sync/: ${QUORVALE_SYNC_WIRE})")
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
        get_filename_component(_stem ${file} NAME_WE)
        if(folder STREQUAL "sync" AND _stem IN_LIST QUORVALE_SYNC_WIRE)
            # What the calendar links of the sync: Qt Core, and no file of
            # sync/ but these.
            check_file(${file} "sync" "QtCore" "src/sync/${_stem}")
            check_sync_wire(${file} "src/sync/${_stem}")
        else()
            check_file(${file} "${_allowed}" "${_core}" "src/${folder}")
        endif()
        if(folder IN_LIST QUORVALE_WINDOWS)
            check_sync_wire(${file} "src/${folder}")
        endif()
    endforeach()
endforeach()

# Anything in src/ outside the folders would escape the table.
file(GLOB _loose ${SOURCE_DIR}/src/*)
foreach(entry IN LISTS _loose)
    get_filename_component(_name ${entry} NAME)
    if(NOT _name STREQUAL "main.cpp" AND NOT _name STREQUAL "sync_main.cpp" AND NOT _name IN_LIST QUORVALE_FOLDERS)
        list(APPEND _faults "src/${_name}: not a folder of cmake/layers.cmake")
    endif()
endforeach()
check_file(${SOURCE_DIR}/src/main.cpp "${QUORVALE_FOLDERS}" "" "main.cpp")
# The calendar's program links no network: of the sync, the same files as a window.
check_sync_wire(${SOURCE_DIR}/src/main.cpp "main.cpp")
# The helper program: the sync and what lies below it, no window.
check_file(${SOURCE_DIR}/src/sync_main.cpp "${QUORVALE_USES_sync_main}" "" "sync_main.cpp")

foreach(folder IN LISTS QUORVALE_BELOW QUORVALE_HEADLESS)
    file(GLOB _files ${SOURCE_DIR}/tests/${folder}/*.h ${SOURCE_DIR}/tests/${folder}/*.cpp)
    foreach(file IN LISTS _files)
        check_file(${file} "${folder};${QUORVALE_USES_${folder}}" "" "tests/${folder}")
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
