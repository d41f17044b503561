# `cpack -G DEB` in the build folder makes quorndale_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME quorndale)
set(CPACK_PACKAGE_VENDOR "The Quorndale developers")
set(CPACK_PACKAGE_CONTACT "The Quorndale developers <quorndale@example.org>"
  CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps lists of web applications and opens links to them")
# Debian wants the long description in lines of under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quorndale keeps password-protected lists of web applications: a name, a"
  "base URL, the paths under it and the file extensions under each path. It"
  "composes links from them and opens them in the desktop's web browser."
  "."
  "The package holds the window program and quorndale-cli, which reads and"
  "writes list files and composes links from the command line.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/quorndale/quorndale")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt opens links through xdg-open; without it "Go To URL" does nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
