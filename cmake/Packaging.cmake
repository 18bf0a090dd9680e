# The Debian package, built by `cpack -G DEB` in the build folder (./dev
# package): build/cobaltrow_<version>_<arch>.deb, one package, no -dev part.
# Library dependencies are found by dpkg-shlibdeps; the programs the app runs
# (git, lsof), the Qt platform plugins and the GTK platform theme are named.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cobaltrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Cobaltrow developers")
set(CPACK_PACKAGE_CONTACT "The Cobaltrow developers <maintainers@cobaltrow.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dashboard for command-line coding agents")
set(CPACK_PACKAGE_DESCRIPTION
  "Cobaltrow shows, per project folder, the sessions of command-line coding\n"
  "agents (Claude Code, Codex CLI, Gemini CLI) with their tokens and estimated\n"
  "cost, usage charts, the agents running now, a Git review pane, an editor\n"
  "for the agents' context files and full-text search.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, lsof, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-gtk-platformtheme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
