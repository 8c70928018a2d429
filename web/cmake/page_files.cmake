# The page's three fixed files ("path|type"), the only files the page build may write: embedded by
# embed_page.cmake and checked by check_page_files.cmake. Their names come from web/page-files.json, the
# one place they are written (the page build, the benchmark and the window's suite read it too).
get_filename_component(VELKARIS_PAGE_FILES_JSON ${CMAKE_CURRENT_LIST_DIR}/../page-files.json ABSOLUTE)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELKARIS_PAGE_FILES_JSON})
endif()
file(READ ${VELKARIS_PAGE_FILES_JSON} page_files_json)
string(JSON page_document GET "${page_files_json}" document)
string(JSON page_script GET "${page_files_json}" script)
string(JSON page_style GET "${page_files_json}" style)
set(VELKARIS_PAGE_FILES
  "/${page_document}|text/html"
  "/${page_script}|text/javascript"
  "/${page_style}|text/css")
