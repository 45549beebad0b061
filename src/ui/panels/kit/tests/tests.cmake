# The kit's tests run in ui_tests, and those of files named sources_… in ui_sources, labelled by
# their executable.
