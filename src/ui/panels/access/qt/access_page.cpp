/*
 * Builds the Qt widgets of the Access page and of the dialog that creates the first admin. Typing,
 * role picks and buttons post messages; the state they change comes back through sync_view, which
 * sets the widgets from the form and from a fresh page_view. The fixed widgets are made once, in
 * the constructors, while the rows of the lists are rebuilt when their data differs from the copy
 * kept of the last view. Qt parents own the widgets, so the pointers kept here must be dropped
 * when a row is cleared.
 */
#include "panels/access/qt/access_page.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "panels/access/access_ui.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/settings/qt/settings_dialogs.hpp"

namespace qv::ui::shell {

namespace am = access_msg;
using access::Role;

namespace {

// PostMessage carries the App-wide Message, so each of the page's own messages is wrapped in
// msg::Access first.
Message to_msg(AccessMsg m) { return msg::Access{std::move(m)}; }

// Rows that pass the same fixed width line up as columns: the names of users, keys and guests all
// use 130.
QLabel* label(const QString& text, float size, const Rgba& colour, int width = 0,
              w::Font font = w::Font::Default) {
  auto* l = kit::text_label(text, w::TextStyle{size, font, colour, false});
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // 0: wraps in the space it gets; below 0: one line at its own width.
  if (width > 0)
    l->setFixedWidth(width);
  else if (width == 0)
    l->setWordWrap(true);
  return l;
}

QHBoxLayout* line(int spacing = 8) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

// Wraps a row's layout in a widget so that the row can be hidden or removed as one. setLayout
// gives the widget ownership of the layout and makes it the parent of the widgets in it.
QWidget* holder(QLayout* layout) {
  auto* wgt = new QWidget;
  wgt->setLayout(layout);
  return wgt;
}

// A text field: shows `value` unless focused (the typed text stands), posts `edited` on every
// keystroke and `enter` on Return.
class Field {
 public:
  // The connections use edit_ as their context, so they end with the widget and not with this
  // Field. post and the callbacks are captured by copy because they outlive the constructor's
  // arguments.
  Field(const QString& placeholder, int width, bool masked,
        std::function<Message(std::string)> edited, std::optional<Message> enter,
        const PostMessage& post)
      : edit_(new QLineEdit) {
    edit_->setPlaceholderText(placeholder);
    if (width > 0) edit_->setFixedWidth(width);
    if (masked) edit_->setEchoMode(QLineEdit::Password);
    QFont f = edit_->font();
    f.setPixelSize(12);
    edit_->setFont(f);
    // textEdited fires for the user's typing and not for setText, so a value written by sync isn't
    // posted back.
    QObject::connect(edit_, &QLineEdit::textEdited, edit_,
                     [post, edited](const QString& t) { post(edited(t.toStdString())); });
    // The posted message carries no text: update works from the form, which the earlier textEdited
    // messages have filled.
    if (enter)
      QObject::connect(edit_, &QLineEdit::returnPressed, edit_, [post, m = *enter] { post(m); });
  }
  QLineEdit* widget() const { return edit_; }
  void sync(const std::string& value) {
    // A focused field is left alone so that a sync can't move the cursor or undo a keystroke whose
    // message hasn't been applied yet. The value catches up at the first sync after the focus is
    // gone.
    if (edit_->hasFocus()) return;
    const QString want = kit::qs(value);
    // setText moves the cursor to the end and drops the undo history, so it is called just for a
    // real difference.
    if (edit_->text() != want) {
      const QSignalBlocker block(edit_);
      edit_->setText(want);
    }
  }

 private:
  // Not owned: the widget's Qt parent deletes it. Once that has happened this Field must not be
  // synced again, which is why build_users resets new_password_.
  QLineEdit* edit_;
};

// The entries are added in the order of role_choices, and the chosen index is looked up in the
// same list, so index 1 posts Operator. The box changes on screen at once, before the store has
// agreed; sync_role later puts it back to the role in the state.
QComboBox* role_list(Role selected, std::function<Message(Role)> chosen, const PostMessage& post) {
  auto* box = new QComboBox;
  box->setFixedWidth(110);
  // Tab alone gives the box the focus, so a click on it doesn't take the focus from a text field.
  box->setFocusPolicy(Qt::TabFocus);
  QFont f = box->font();
  f.setPixelSize(12);
  box->setFont(f);
  int at = 0;
  for (auto r : access_ui::role_choices()) {
    if (r == selected) at = box->count();
    box->addItem(access::role_name(r));
  }
  box->setCurrentIndex(at);
  // activated reports the user's choices and not setCurrentIndex, so syncing the box posts
  // nothing. It also fires when the same entry is picked again.
  QObject::connect(box, &QComboBox::activated, box, [post, chosen](int i) {
    const auto roles = access_ui::role_choices();
    if (i >= 0 && std::size_t(i) < roles.size()) post(chosen(roles[std::size_t(i)]));
  });
  return box;
}

// Shows the role from the state without a signal. If the store refuses a change from Viewer to
// Admin, the box is at index 0 while the state still says Viewer, and this sets it back to 2. A
// role outside role_choices leaves the box as it is.
void sync_role(QComboBox* box, Role role) {
  const auto roles = access_ui::role_choices();
  for (std::size_t i = 0; i < roles.size(); ++i)
    if (roles[i] == role && box->currentIndex() != int(i)) {
      const QSignalBlocker block(box);
      box->setCurrentIndex(int(i));
    }
}

// The page's content, laid out once from top to bottom. Its constructor leaves the texts empty and
// the lists without rows; show fills them at each sync. Members set in the constructor are used
// there without a null check, so a new widget must be made before on_sync can call show.
class AccessContent : public SettingsPage {
 public:
  explicit AccessContent(const PostMessage& post) : SettingsPage("Access", post) {
    auto* col = column();
    // Remote access: the set-up offer, or the switch.
    setup_ = new QWidget;
    {
      auto* box = new QVBoxLayout(setup_);
      box->setContentsMargins(0, 0, 0, 0);
      box->setSpacing(8);
      setup_text_ = label("", 11, w::AMBER);
      box->addWidget(setup_text_);
      auto* r = line();
      r->addWidget(kit::button("TURN ON REMOTE ACCESS…", true, w::GREEN,
                               msg::OpenModal{Modal::AccessSetup, 0}, post));
      r->addStretch(1);
      box->addLayout(r);
    }
    col->addWidget(setup_);
    // The switch buttons start with a message that does nothing. show gives each its real one, as
    // the value to send depends on the current state.
    remote_ = switch_row("REMOTE ACCESS", remote_row_);
    col->addWidget(remote_row_);
    web_ = switch_row("WEB CONSOLE", web_row_);
    col->addWidget(web_row_);
    trust_ = switch_row("TRUST THIS MACHINE", trust_row_);
    col->addWidget(trust_row_);
    error_ = label("", 12, w::RED);
    col->addWidget(error_);

    // The once-shown secret.
    {
      auto* content = new QWidget;
      auto* box = new QVBoxLayout(content);
      box->setContentsMargins(0, 0, 0, 0);
      box->setSpacing(8);
      secret_label_ = label("", 12, w::AMBER);
      box->addWidget(secret_label_);
      secret_text_ = label("", 12, w::WHITE, 0, w::Font::Monospace);
      // The text can be selected by mouse, as a second way to take the secret besides COPY.
      secret_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
      box->addWidget(secret_text_);
      auto* r = line();
      // Has no secret to copy until show sets the message from the view.
      copy_ = kit::button("COPY", true, w::GREEN, msg::Nothing{}, post);
      r->addWidget(copy_);
      r->addWidget(kit::button("DONE", false, w::BUTTON_IDLE, to_msg(am::HideSecret{}), post));
      r->addStretch(1);
      box->addLayout(r);
      content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      secret_ = kit::card(content);
      col->addWidget(secret_);
    }

    col->addWidget(kit::heading("LISTENING ON"));
    caption("What other machines connect to (open these ports in a firewall between them).");
    {
      auto* content = new QWidget;
      // Filled by show. The layout itself stays for the life of the page, and clear_layout removes
      // just its rows.
      listening_ = new QVBoxLayout(content);
      listening_->setContentsMargins(0, 0, 0, 0);
      listening_->setSpacing(4);
      content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      col->addWidget(kit::card(content));
    }

    col->addWidget(kit::heading("WEB CONSOLE USERS"));
    users_ = list(col);
    {
      auto* r = line();
      // The fields are optionals because a Field has no default constructor and its widget is made
      // here, in the order of the page. Return in the name does nothing; in the password field it
      // adds the user, like the button.
      user_name_.emplace(
          "name", 130, false, [](std::string t) { return to_msg(am::UserName{std::move(t)}); },
          std::nullopt, post);
      r->addWidget(user_name_->widget());
      user_role_ = role_list(
          Role::Operator, [](Role r) { return to_msg(am::UserRole{r}); }, post);
      r->addWidget(user_role_);
      user_password_.emplace(
          "password (8+ characters)", 240, true,
          [](std::string t) { return to_msg(am::UserPassword{std::move(t)}); },
          to_msg(am::AddUser{}), post);
      r->addWidget(user_password_->widget());
      r->addWidget(kit::button("+ ADD USER", false, w::GREEN, to_msg(am::AddUser{}), post));
      r->addStretch(1);
      col->addLayout(r);
    }

    col->addWidget(kit::heading("API KEYS"));
    caption(
        "For the HTTP API (Authorization: Bearer <key>), TCP — Companion's key field, or AUTH "
        "<key> — and OSC (/qv/auth <key> first). One per device, so each can be revoked on its "
        "own.");
    keys_ = list(col);
    {
      auto* r = line();
      key_name_.emplace(
          "what it's for (e.g. Companion)", 260, false,
          [](std::string t) { return to_msg(am::KeyName{std::move(t)}); }, to_msg(am::CreateKey{}),
          post);
      r->addWidget(key_name_->widget());
      key_role_ = role_list(
          Role::Operator, [](Role r) { return to_msg(am::KeyRole{r}); }, post);
      r->addWidget(key_role_);
      r->addWidget(kit::button("+ CREATE KEY", false, w::GREEN, to_msg(am::CreateKey{}), post));
      r->addStretch(1);
      col->addLayout(r);
    }

    col->addWidget(kit::heading("GUEST KEYS (WHIP)"));
    caption(
        "One-time keys for guests sending in by WHIP (OBS, vMix, a phone app): a message to "
        "email or text them, with the address and the key. Good for one session.");
    guests_ = list(col);
    {
      auto* r = line();
      guest_name_.emplace(
          "guest's name", 260, false,
          [](std::string t) { return to_msg(am::GuestName{std::move(t)}); },
          to_msg(am::InviteGuest{}), post);
      r->addWidget(guest_name_->widget());
      r->addWidget(label("valid for", 12, w::WHITE, -1));
      // The placeholder "24" is also what an empty field means, by guest_hours.
      guest_hours_.emplace(
          "24", 50, false, [](std::string t) { return to_msg(am::GuestHours{std::move(t)}); },
          std::nullopt, post);
      r->addWidget(guest_hours_->widget());
      r->addWidget(label("hours", 12, w::WHITE, -1));
      r->addWidget(kit::button("+ INVITE GUEST", false, w::GREEN, to_msg(am::InviteGuest{}), post));
      r->addStretch(1);
      col->addLayout(r);
    }
    whip_hint_ = label("No WebRTC guest (WHIP) input yet: + ADD SOURCE → Stream → WebRTC guest.",
                       11, w::AMBER);
    col->addWidget(whip_hint_);
    col->addStretch(1);
    // The scroll bar runs in the 18 pixels kept free on the right.
    col->setContentsMargins(0, 0, 18, 0);
    // The view is built anew at each sync and lives just for this call, so show must copy whatever
    // a widget or a callback needs later.
    on_sync([this](const PagesView& a) { show(a, access_ui::page_view(a.access)); });
  }

 private:
  // Builds one line of button and explanation and hands its holder back through row, so the caller
  // can hide the whole line. The text is found again through texts_, with the button as key.
  kit::Button* switch_row(const QString& name, QWidget*& row) {
    auto* r = line(10);
    auto* b = kit::button(name, false, w::GREEN, msg::Nothing{}, post());
    r->addWidget(b, 0, Qt::AlignVCenter);
    auto* text = label("", 11, w::CAPTION_TEXT);
    r->addWidget(text, 1, Qt::AlignVCenter);
    row = holder(r);
    texts_[b] = text;
    return b;
  }
  // The message holds the value wanted, not a request to toggle: while the switch is on, the
  // button sends false. Two clicks before the next sync then ask for the same thing twice and
  // don't undo each other.
  void sync_switch(kit::Button* b, const access_ui::SwitchLine& s, Message m) {
    b->sync(kit::qs(s.label), s.on);
    b->set_message(std::move(m));
    kit::sync_text(texts_[b], kit::qs(s.text));
    kit::set_colour(texts_[b], s.text_colour);
  }
  // Adds an empty layout at this place in the column, so rows added later appear under their
  // heading and not at the end of the page.
  static QVBoxLayout* list(QVBoxLayout* col) {
    auto* l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    col->addLayout(l);
    return l;
  }

  // Brings the widgets in line with the state. Texts, switches and fields are synced in place each
  // time, while the lists are compared with shown_ first. The users must be rebuilt before their
  // password field and role boxes are synced, and shown_ is replaced last, after the comparisons
  // that need the old view.
  void show(const PagesView& a, const access_ui::PageView& v) {
    const auto& f = a.access_panel.form;
    setup_->setVisible(v.needs_setup);
    kit::sync_text(setup_text_, kit::qs(v.setup_text));
    remote_row_->setVisible(v.remote.has_value());
    // The message is set only while there is a switch to show; without a user the row is hidden
    // and v.remote is empty.
    if (v.remote) sync_switch(remote_, *v.remote, to_msg(am::Remote{!v.remote->on}));
    sync_switch(web_, v.web_console, to_msg(am::WebConsole{!v.web_console.on}));
    sync_switch(trust_, v.trust_local, to_msg(am::TrustLocal{!v.trust_local.on}));
    error_->setVisible(v.error.has_value());
    if (v.error) kit::sync_text(error_, kit::qs(*v.error));
    secret_->setVisible(v.secret.has_value());
    if (v.secret) {
      kit::sync_text(secret_label_, kit::qs(v.secret->first));
      kit::sync_text(secret_text_, kit::qs(v.secret->second));
      // The button carries its own copy of the secret, so it is set again at each sync and a newer
      // secret replaces the old one.
      copy_->set_message(to_msg(am::CopySecret{v.secret->second}));
    } else {
      // Nothing of a dismissed secret stays in the widgets.
      kit::sync_text(secret_text_, "");
      copy_->set_message(msg::Nothing{});
    }
    // Rebuilding deletes and recreates widgets, so it is done on a difference alone. Otherwise a
    // sync could replace a row while the user selects or clicks in it.
    if (v.listening != shown_.listening) {
      kit::clear_layout(listening_);
      for (const auto& r : v.listening) {
        auto* row = line(10);
        row->addWidget(label(kit::qs(r.label), 12, w::WHITE, 220));
        row->addWidget(label(kit::qs(r.value), 12, w::WHITE, -1, w::Font::Monospace));
        if (!r.note.empty()) row->addWidget(label(kit::qs(r.note), 11, w::AMBER, -1));
        row->addStretch(1);
        listening_->addWidget(holder(row));
      }
    }
    // A user row has no age in it, so time passing doesn't rebuild this list; a change of name,
    // role or editing does.
    if (v.users != shown_.users) build_users(v.users);
    // A rebuilt password field starts empty and without focus, and gets the typed text back from
    // the form here. That matters when another user's row changes while a password is being typed.
    if (new_password_) new_password_->sync(f.new_password);
    // Puts back a role the user picked but the store refused: the users compare equal then, so no
    // rebuild would do it.
    for (auto& [box, role] : user_roles_) sync_role(box, role);
    // The ages are part of the comparison, so the rows are also replaced when "made 5 min ago"
    // becomes "made 6 min ago".
    if (v.keys != shown_.keys) {
      kit::clear_layout(keys_);
      for (const auto& k : v.keys) {
        auto* row = line();
        row->addWidget(label(kit::qs(k.name), 13, w::WHITE, 130));
        row->addWidget(label(kit::qs(k.role), 12, w::WHITE, 80));
        row->addWidget(label(kit::qs(k.age), 11, w::CAPTION_TEXT, -1));
        // Revoking goes by id and not by the name shown, so the message still fits one key if two
        // share a name.
        row->addWidget(kit::button("REVOKE", false, w::RED, to_msg(am::RevokeKey{k.id}), post()));
        row->addStretch(1);
        keys_->addWidget(holder(row));
      }
    }
    if (v.guests != shown_.guests) {
      kit::clear_layout(guests_);
      for (const auto& g : v.guests) {
        auto* row = line();
        row->addWidget(label(kit::qs(g.name), 13, w::WHITE, 130));
        row->addWidget(label(kit::qs(g.state), 12, g.state_colour, 110));
        row->addWidget(label(kit::qs(g.age), 11, w::CAPTION_TEXT, -1));
        row->addWidget(kit::button("REVOKE", false, w::RED, to_msg(am::RevokeGuest{g.id}), post()));
        row->addStretch(1);
        guests_->addWidget(holder(row));
      }
    }
    user_name_->sync(f.user_name);
    user_password_->sync(f.user_password);
    sync_role(user_role_, f.user_role);
    key_name_->sync(f.key_name);
    sync_role(key_role_, f.key_role);
    guest_name_->sync(f.guest_name);
    guest_hours_->sync(f.guest_hours);
    whip_hint_->setVisible(v.whip_hint);
    // Replaces the copy as a whole, though just the four lists in it are compared.
    shown_ = v;
    shown_.secret.reset();  // the comparison copy keeps no secret
  }

  // Replaces every user row and, with them, the password field and role boxes that other methods
  // sync. Those references are dropped before the new rows are made, or show would go on to use
  // deleted widgets. It changes no state: what was typed lives in the form.
  void build_users(const std::vector<access_ui::UserRow>& users) {
    kit::clear_layout(users_);
    new_password_.reset();
    user_roles_.clear();
    for (const auto& u : users) {
      auto* row = line();
      row->addWidget(label(kit::qs(u.name), 13, w::WHITE, 130));
      auto* roles = role_list(
          u.role,
          [name = u.name](Role r) {
            return to_msg(am::SetRole{name, r});
          },
          post());
      // Keeps the role from the state beside its box. It can't go stale, as a changed role makes
      // the lists differ and leads back here.
      user_roles_.emplace_back(roles, u.role);
      row->addWidget(roles);
      if (u.editing) {
        // The form names one user at a time for a new password, so one Field is enough for the
        // whole list.
        new_password_.emplace(
            "new password", 180, true,
            [](std::string t) { return to_msg(am::NewPassword{std::move(t)}); },
            to_msg(am::SavePassword{}), post());
        row->addWidget(new_password_->widget());
        row->addWidget(kit::button("SAVE", true, w::GREEN, to_msg(am::SavePassword{}), post()));
        // Sends no user, which makes update close the field and empty the typed password.
        row->addWidget(kit::button("CANCEL", false, w::BUTTON_IDLE,
                                   to_msg(am::EditPassword{std::nullopt}), post()));
      } else {
        row->addWidget(kit::button("NEW PASSWORD", false, w::BUTTON_IDLE,
                                   to_msg(am::EditPassword{u.name}), post()));
      }
      row->addWidget(
          kit::button("✕", false, w::BUTTON_IDLE, to_msg(am::RemoveUser{u.name}), post()));
      row->addStretch(1);
      users_->addWidget(holder(row));
    }
  }

  QWidget* setup_ = nullptr;
  QLabel* setup_text_ = nullptr;
  QWidget* remote_row_ = nullptr;
  QWidget* web_row_ = nullptr;
  QWidget* trust_row_ = nullptr;
  kit::Button* remote_ = nullptr;
  kit::Button* web_ = nullptr;
  kit::Button* trust_ = nullptr;
  // Links each switch button to the text beside it. An entry is made in switch_row and lasts as
  // long as the page, since the switches aren't rebuilt.
  std::map<kit::Button*, QLabel*> texts_;
  QLabel* error_ = nullptr;
  QWidget* secret_ = nullptr;
  QLabel* secret_label_ = nullptr;
  QLabel* secret_text_ = nullptr;
  kit::Button* copy_ = nullptr;
  QVBoxLayout* listening_ = nullptr;
  QVBoxLayout* users_ = nullptr;
  QVBoxLayout* keys_ = nullptr;
  QVBoxLayout* guests_ = nullptr;
  // new_password_ is empty unless a row is being edited; the others are filled in the constructor
  // and stay so.
  std::optional<Field> user_name_, user_password_, new_password_, key_name_, guest_name_,
      guest_hours_;
  QComboBox* user_role_ = nullptr;
  QComboBox* key_role_ = nullptr;
  // Points into the current user rows, so it must be cleared together with them.
  std::vector<std::pair<QComboBox*, Role>> user_roles_;
  QLabel* whip_hint_ = nullptr;
  // The last view shown. It starts with empty lists, which matches the empty layouts, so the first
  // sync builds just the lists that have rows.
  access_ui::PageView shown_;
};

// The page scrolls as a whole: its lists grow with the store.
class AccessPage : public ViewPanel<settings_ui::PagesView, &settings_ui::pages_view> {
 public:
  // The scroll area follows the width of the dialog and never scrolls sideways, so the content has
  // to wrap or fit. The names set here are the ones the style sheet selects by, together with the
  // content's "access_body"; a renamed widget would lose its transparent background.
  AccessPage(const PostMessage& post, QWidget* parent) : ViewPanel(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    scroller_ = new QScrollArea;
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setObjectName("access_scroller");
    scroller_->viewport()->setObjectName("access_viewport");
    scroller_->viewport()->setAutoFillBackground(false);
    // %1 becomes the idle button colour, so the scroll handle matches the buttons. The zero-height
    // line parts remove the arrows at both ends of the bar.
    scroller_->setStyleSheet(
        QStringLiteral("#access_scroller,#access_viewport,#access_body{background:transparent;}"
                       "QScrollBar:vertical{width:10px;margin:0;background:transparent;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:5px;"
                       "min-height:20px;}"
                       "QScrollBar::add-line,QScrollBar::sub-line{height:0;}")
            .arg(kit::qcolor(w::BUTTON_IDLE).name()));
    content_ = new AccessContent(post);
    content_->setObjectName("access_body");
    content_->setAutoFillBackground(false);
    scroller_->setWidget(content_);
    box->addWidget(scroller_);
  }
  // The content is synced before the height is set.
  void sync_view(const PagesView& app) override {
    content_->sync_view(app);
    // The whole height of the dialog's page row, as the dialog sizes it; the page scrolls in it.
    const auto size = w::sectioned_size(app.window_size.first, app.window_size.second, 800.0f);
    const int h = int(std::lround(size.height));
    // setFixedHeight sets both limits, so both are compared. Skipping an unchanged height spares
    // the dialog a new layout at each sync.
    if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
  }

 private:
  QScrollArea* scroller_ = nullptr;
  AccessContent* content_ = nullptr;
};

// "Turn on remote access": the first admin's name and password, twice.
class AccessSetup : public ViewPanel<settings_ui::PagesView, &settings_ui::pages_view> {
 public:
  // Lays out the whole form once; its texts come from the form fields at each sync. The dialog's
  // buttons post CloseSetup and CreateAdmin, and it is update that changes the modal, so nothing
  // here closes the dialog itself.
  AccessSetup(const PostMessage& post, QWidget* parent) : ViewPanel(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    frame_ = new kit::Dialog("Turn on remote access", new QWidget, 460, 600, true, post);
    box->addWidget(frame_);
    // The column goes on the widget inside the dialog's scroller, so the form can scroll when the
    // window is low.
    auto* col = new QVBoxLayout(frame_->scroller()->widget());
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(label(
        "Remote access opens once there's an admin. The admin logs in to the web console, and "
        "makes API keys for Companion, OSC and other devices (Switcher Settings → Access). This "
        "computer itself always works.",
        12, w::WHITE));
    // Adds one labelled row and fills the given optional, so the three rows share the 80-pixel
    // label column. A field width of 0 leaves the width free, and the stretch of 1 lets the field
    // take the rest of the line.
    auto add = [&](const QString& name, std::optional<Field>& field, const QString& placeholder,
                   bool masked, std::function<Message(std::string)> edited,
                   std::optional<Message> enter) {
      auto* r = line();
      r->addWidget(label(name, 12, w::WHITE, 80));
      field.emplace(placeholder, 0, masked, std::move(edited), std::move(enter), post);
      r->addWidget(field->widget(), 1);
      col->addLayout(r);
    };
    add(
        "Name", name_, "admin", false,
        [](std::string t) { return to_msg(am::SetupName{std::move(t)}); }, std::nullopt);
    add(
        "Password", password_, "8+ characters", true,
        [](std::string t) { return to_msg(am::SetupPassword{std::move(t)}); }, std::nullopt);
    // Return creates the admin from this last field alone, where both passwords have been typed.
    add(
        "Again", again_, "", true,
        [](std::string t) { return to_msg(am::SetupAgain{std::move(t)}); },
        to_msg(am::CreateAdmin{}));
    error_ = label("", 12, w::RED);
    col->addWidget(error_);
    auto* r = line();
    r->addStretch(1);
    r->addWidget(kit::button("CANCEL", false, w::BUTTON_IDLE, to_msg(am::CloseSetup{}), post));
    r->addWidget(kit::button("CREATE ADMIN", true, w::GREEN, to_msg(am::CreateAdmin{}), post));
    col->addLayout(r);
    // Giving the panel the focus passes it on to the dialog frame.
    setFocusProxy(frame_);
  }
  // Reads the form directly and needs no page_view. The error is the same one the Access page
  // shows, so a refusal by the store and a mismatch of the passwords both appear here.
  void sync_view(const PagesView& a) override {
    const auto& f = a.access_panel.form;
    name_->sync(f.setup_name);
    password_->sync(f.setup_password);
    again_->sync(f.setup_again);
    error_->setVisible(f.error.has_value());
    if (f.error) kit::sync_text(error_, kit::qs(*f.error));
  }

 private:
  kit::Dialog* frame_ = nullptr;
  std::optional<Field> name_, password_, again_;
  QLabel* error_ = nullptr;
};

}  // namespace

std::unique_ptr<Panel> make_access_page(const PostMessage& post, QWidget* parent) {
  return std::make_unique<AccessPage>(post, parent);
}

std::unique_ptr<Panel> make_access_setup(const PostMessage& post, QWidget* parent) {
  return std::make_unique<AccessSetup>(post, parent);
}

}  // namespace qv::ui::shell
