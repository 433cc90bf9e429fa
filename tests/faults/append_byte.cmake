# Copies IN to OUT with one byte more at the end: the same program, other content.
file(COPY_FILE "${IN}" "${OUT}")
file(APPEND "${OUT}" "x")
