# The Debian package, built by scripts/package.sh (cpack -G DEB in a Release build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Corvane developers")
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop toolbox for HTTP APIs, databases and SSH")
# CPack indents these lines below the summary and turns the empty line into " .".
set(CPACK_PACKAGE_DESCRIPTION [[
Corvane keeps saved connections, sorted into groups, in one window and opens
them in tabs:

 * an API tester that composes, sends and inspects HTTP requests;
 * a database explorer for PostgreSQL, MySQL and MongoDB, directly or through
   an SSH tunnel, with a schema tree, an SQL editor with highlighting and
   completion, a results table and CSV export;
 * an SSH terminal with ANSI colours beside an SFTP file panel.

Connection passwords go to the desktop's secret store (Secret Service), never
into the configuration file.]])
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Passwords are stored through the Secret Service; without a provider the app still runs but
# cannot keep them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | libkf5wallet-bin | keepassxc")

include(CPack)
