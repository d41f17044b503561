# `cpack -G DEB` in the build folder makes quorndale_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME quorndale)
set(CPACK_PACKAGE_VENDOR "The Quorndale developers")
set(CPACK_PACKAGE_CONTACT "${QUORNDALE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps lists of web applications and opens links to them")
# Debian wants the long description in lines of under 80 characters. The limits of the
# two forms are those the README gives.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quorndale keeps lists of the web applications you look after: a name, a"
  "base URL, the paths under it and the file extensions under each path."
  "Pick an application, optionally a path and an extension, choose a scheme"
  "and a port, and it composes the link, shows it and opens it in the"
  "desktop's web browser. Every change is saved at once."
  "."
  "A list file is opened with its password. A list can be sealed: encrypted"
  "under a key made from its password (Argon2id, XChaCha20-Poly1305), so that"
  "nobody holding the file reads it without the password and no byte of it"
  "changes unnoticed. Lists that are not sealed are kept in an encrypted form"
  "that protects nothing: the password's unsalted digest is written into the"
  "file in the clear, so anyone holding it can read it without the password."
  "."
  "The package holds the window program and quorndale-cli, which reads,"
  "writes and edits list files and composes links from the command line.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries' own dependencies only recommend Qt's platform plugins, and the window
# can't open without one; the libraries themselves are added to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt opens links through xdg-open; without it "Go To URL" does nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
