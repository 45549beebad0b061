// The one compile that carries the switcher program's path (see switcher_process.hpp).
const char* qv_switcher_bin() { return QV_SWITCHER_BIN_PATH; }
