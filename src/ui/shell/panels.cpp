#include "panels.hpp"

namespace qv::ui::shell {

// One case per panel; each panel's code lives in its own files.

std::unique_ptr<Panel> make_tab_panel(Tab tab, const PostMessage& post, QWidget* parent) {
  (void)post;
  (void)parent;
  switch (tab) {
    default:
      return nullptr;
  }
}

std::unique_ptr<Panel> make_dialog(std::uint8_t kind, const PostMessage& post, QWidget* parent) {
  (void)post;
  (void)parent;
  switch (kind) {
    default:
      return nullptr;
  }
}

std::unique_ptr<Panel> make_settings_page(std::uint8_t production_tab, const PostMessage& post,
                                          QWidget* parent) {
  (void)post;
  (void)parent;
  switch (production_tab) {
    default:
      return nullptr;
  }
}

}  // namespace qv::ui::shell
