# `cmake --install build --prefix P`: the server as P/bin/permalun, migrate as P/bin/permalun-migrate,
# and what they read at run time under P/share/permalun: templates, static files, highlighting
# definitions, db/ (schema, migrations, demo data), the example settings and deploy/, whose systemd
# unit gets P in its paths.
include(GNUInstallDirs)
set(BLOG_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/permalun)

install(PROGRAMS $<TARGET_FILE:app> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME permalun)
install(PROGRAMS $<TARGET_FILE:migrate> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME permalun-migrate)
install(DIRECTORY internal/templates/ DESTINATION ${BLOG_SHARE_DIR}/templates)
install(DIRECTORY web/ DESTINATION ${BLOG_SHARE_DIR}/web)
install(DIRECTORY internal/highlight/languages/ DESTINATION ${BLOG_SHARE_DIR}/highlight)
install(DIRECTORY db/ DESTINATION ${BLOG_SHARE_DIR}/db)
install(FILES config/.env.example DESTINATION ${BLOG_SHARE_DIR}/config)
install(DIRECTORY deploy/ DESTINATION ${BLOG_SHARE_DIR}/deploy PATTERN permalun.service EXCLUDE)
# The unit names the installed files by their absolute paths: /usr/local, as written, becomes the
# prefix given at install time.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/deploy/permalun.service\" unit)
  string(REPLACE \"/usr/local\" \"\${CMAKE_INSTALL_PREFIX}\" unit \"\${unit}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BLOG_SHARE_DIR}/deploy/permalun.service\" \"\${unit}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BLOG_SHARE_DIR}/deploy/permalun.service\")
")
