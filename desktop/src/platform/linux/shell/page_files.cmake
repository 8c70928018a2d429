# The page's three fixed files ("path|type"), the only files the page build may write: embedded by
# embed_page.cmake and checked by check_page_files.cmake.
set(VELKARIS_PAGE_FILES
  "/index.html|text/html"
  "/assets/index-kV1BRwbl.js|text/javascript"
  "/assets/index-CF059L4y.css|text/css")
