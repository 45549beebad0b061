// qv-html-host: renders one web page or OGraf graphic off-screen for the switcher.

#include "qv/html/host.hpp"

int main() { return qv::html::run_host(); }
