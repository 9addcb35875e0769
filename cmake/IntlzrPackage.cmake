# The Debian package (cpack -G DEB in the build tree; scripts/package.sh
# builds it with Debian's hardening flags and checks it). Its contents are
# the install() rules of the root CMakeLists.txt; its dependencies come from
# dpkg-shlibdeps on the installed programs.
set(INTLZR_PACKAGE_MAINTAINER "intlzr maintainers <maintainers@intlzr.example>"
  CACHE STRING "Maintainer field of the Debian package (Name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME intlzr)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${INTLZR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INTLZR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "initialize Zembrel token cards on a serial bench")
set(CPACK_PACKAGE_DESCRIPTION "\
intlzr initializes Zembrel token cards one after another. A card sits in a
fixture wired to one serial line (a serial device, a USB serial adapter or an
RFC 2217 network serial port); the tool links with the card, keys in one fixed
profile (options, DES keys, user ID, PIN), reads the card's display back after
every step, signals pass or fail to the fixture and shows a result code.
.
intlzr-report reads the record files back: yield, result codes most frequent
first, cycle times and cards per hour, in total and by session, day, batch,
operator, fixture or device, as text and as one self-contained HTML page with
charts.
.
intlzr-station runs several fixtures from one PC at once, each by intlzr in a
process of its own, on one screen, with the secrets taken once.
.
The package also holds zembrel-bench, a simulated fixture and cards served as
an RFC 2217 network serial port, for trying the tool without a bench, and
intlzr-records, which stores the record files of the benches in a site's
PostgreSQL database, each record exactly once (a systemd service, not
enabled by default). The
simulated cards (also built into intlzr as ZEMBREL_DEVICE=sim) compute their
check values with OpenSSL's DES, hence the dependency on libssl3; the tool
itself uses its own DES.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the umask of the build; files keep what install()
# gives them (0644, programs 0755); everything is owned by root in the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A file installed under /etc is the administrator's to edit: dpkg keeps
# their changes on an upgrade.
if(INTLZR_LOGROTATE_DIR MATCHES "^/etc/")
  file(WRITE "${PROJECT_BINARY_DIR}/deb-control/conffiles" "${INTLZR_LOGROTATE_DIR}/intlzr-records\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/deb-control/conffiles")
endif()
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")
include(CPack)
