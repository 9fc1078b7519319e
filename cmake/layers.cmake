# The folders of src/ and which other folders each may use. The build links
# each folder's library to these and nothing else, and the layers test
# (scripts/check_layers.cmake) fails on any include outside them.

# The database file: no windows.
set(QUORVALE_USES_db "")
# What a day's record means.
set(QUORVALE_USES_store db)
# The operating system and the desktop session.
set(QUORVALE_USES_system db)
# Controls and dialogs shared by the windows.
set(QUORVALE_USES_widgets db)
# What the windows may ask of each other.
set(QUORVALE_USES_window_contracts db store)
# A note as an iCalendar event and an event as notes, for the export and
# import as for the calendar sync: one mapping, not two.
set(QUORVALE_USES_ical db store system)

set(QUORVALE_BELOW db store system widgets window_contracts ical)
# One window or command each: everything below, never each other.
set(QUORVALE_WINDOWS calendar editor reminders printing help exchange find)
foreach(_window IN LISTS QUORVALE_WINDOWS)
    set(QUORVALE_USES_${_window} ${QUORVALE_BELOW})
endforeach()
# Window-level folders with no window: the calendar sync talks to a server
# and to the keyring, from the command line as well as from a window, so it
# stays clear of widgets. Windows do not use them (but the sync's own, below),
# nor they each other.
set(QUORVALE_USES_sync db store system window_contracts ical)
set(QUORVALE_HEADLESS sync)
# Of the sync's files, those that say what a run is ordered to do and how it
# ended, and how the calendar and the helper program (quorvale-sync) speak.
# They need no network: the windows and main.cpp may include these and no
# other file of sync/, and the calendar links them alone, so that it loads
# neither the network nor the keyring. They use Qt Core and each other only.
set(QUORVALE_SYNC_WIRE address_shown dav_failure sync_outcome sync_order sync_pipe)
# The helper program's main: everything below the windows and the sync, and
# no window.
set(QUORVALE_USES_sync_main db store system window_contracts ical sync)
# The windows of the calendar sync (its account, its conflicts, its
# progress) and the automatic runs: a window folder that may use the sync.
list(APPEND QUORVALE_WINDOWS sync_windows)
set(QUORVALE_USES_sync_windows ${QUORVALE_BELOW} sync)
set(QUORVALE_FOLDERS ${QUORVALE_BELOW} ${QUORVALE_WINDOWS} ${QUORVALE_HEADLESS})

# Folders that may include Qt Core's headers and no other Qt module's.
set(QUORVALE_QT_CORE_ONLY db store window_contracts)
# Folders that may include Qt Core's and Qt Network's headers only.
set(QUORVALE_QT_NETWORK_ONLY sync)
