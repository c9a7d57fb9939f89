# Writes a Debian changelog with one entry for NAME at VERSION to OUT (cmake -P).
file(WRITE "${OUT}" "${NAME} (${VERSION}) unstable; urgency=medium\n\n"
  "  * Packaged with fernhollow_add_program.\n\n"
  " -- ${NAME} developers <${NAME}@example.org>  Thu, 01 Jan 2026 00:00:00 +0000\n")
