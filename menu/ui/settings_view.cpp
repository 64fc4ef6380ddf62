#include "ui/settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QFileDialog>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <span>

#include "state/menu_bar_view_model.h"
#include "ui/panel_style.h"

namespace menu {
namespace {

struct Choice {
  const char* label;
  int seconds;
};

constexpr Choice kIntervals[] = {{"1 分钟", 60}, {"2 分钟", 120}, {"5 分钟", 300}, {"10 分钟", 600}};
constexpr Choice kSyncIntervals[] = {
    {"每 1 小时", 3600}, {"每 6 小时", 21600}, {"每 12 小时", 43200}, {"每天", 86400}};

QComboBox* picker(const QString& name, std::span<const Choice> choices) {
  auto* box = new QComboBox();
  box->setObjectName(name);
  for (const Choice& choice : choices) box->addItem(QString::fromUtf8(choice.label), choice.seconds);
  return box;
}

// A stored value that is none of the choices selects no entry.
void select(QComboBox& box, int64_t seconds) {
  const QSignalBlocker quiet(box);
  box.setCurrentIndex(box.findData(static_cast<int>(seconds)));
}

QCheckBox* toggle(const QString& name) {
  auto* box = new QCheckBox();
  box->setObjectName(name);
  return box;
}

}  // namespace

SettingsView::SettingsView(MenuBarViewModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  setObjectName("settingsView");
  m_launchAtLogin = toggle("launchAtLoginSwitch");
  m_refreshInterval = picker("refreshPicker", kIntervals);
  m_autoSync = toggle("autoSyncSwitch");
  m_syncInterval = picker("syncPicker", kSyncIntervals);
  m_showCost = toggle("showCostSwitch");

  auto* content = new QWidget();
  content->setFixedWidth(280);
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(20);
  rows->addWidget(row(QString::fromUtf8("开机自启"), m_launchAtLogin));
  m_autostartError = new QLabel();
  m_autostartError->setObjectName("autostartError");
  m_autostartError->setWordWrap(true);
  m_autostartError->setFont(systemFont(11, QFont::Normal));
  m_autostartError->setVisible(false);
  rows->addWidget(m_autostartError);
  rows->addWidget(row(QString::fromUtf8("刷新频率"), m_refreshInterval));
  rows->addWidget(row(QString::fromUtf8("显示今日费用"), m_showCost));
  rows->addWidget(row(QString::fromUtf8("自动同步到 GitHub"), m_autoSync));
  rows->addWidget(row(QString::fromUtf8("同步频率"), m_syncInterval));
  m_repoDir = folderField("repoDirField");
  m_profileRepoDir = folderField("profileRepoDirField");
  rows->addWidget(folderRow(QString::fromUtf8("项目仓库"), m_repoDir));
  rows->addWidget(folderRow(QString::fromUtf8("主页仓库（可选）"), m_profileRepoDir));
  auto* centre = new QVBoxLayout(this);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(content, 0, Qt::AlignCenter);

  connect(m_launchAtLogin, &QCheckBox::toggled, this, [this](bool enabled) {
    const auto refused = m_model.settings().updateLaunchAtLogin(enabled);
    // The switch shows what is, and a refusal says why.
    m_autostartError->setText(refused ? QString::fromUtf8("开机自启设置失败：") + *refused : QString());
    m_autostartError->setVisible(refused.has_value());
    const QSignalBlocker quiet(m_launchAtLogin);
    m_launchAtLogin->setChecked(m_model.settings().launchAtLogin());
  });
  connect(m_refreshInterval, &QComboBox::currentIndexChanged, this, [this] {
    m_model.settings().setRefreshInterval(m_refreshInterval->currentData().toInt());
    m_model.restartRefreshLoop();
  });
  connect(m_autoSync, &QCheckBox::toggled, this, [this](bool enabled) { m_model.setScheduleEnabled(enabled); });
  connect(m_showCost, &QCheckBox::toggled, this, [this](bool shown) { m_model.setShowTodayCost(shown); });
  connect(m_syncInterval, &QComboBox::currentIndexChanged, this,
          [this] { m_model.setScheduleInterval(m_syncInterval->currentData().toInt()); });
  for (QLineEdit* field : {m_repoDir, m_profileRepoDir}) {
    connect(field, &QLineEdit::editingFinished, this, &SettingsView::applyFolders);
  }
  connect(&m_model, &MenuBarViewModel::changed, this, &SettingsView::followModel);
  followModel();
}

QLineEdit* SettingsView::folderField(const QString& name) {
  auto* field = new QLineEdit();
  field->setObjectName(name);
  field->setClearButtonEnabled(true);
  return field;
}

// A label over the folder's field and a button that picks it.
QWidget* SettingsView::folderRow(const QString& label, QLineEdit* field) {
  auto* block = new QWidget();
  auto* lines = new QVBoxLayout(block);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(6);
  auto* text = new QLabel(label);
  text->setFont(systemFont(13, QFont::Normal));
  lines->addWidget(text);
  auto* pick = new QHBoxLayout();
  pick->addWidget(field, 1);
  auto* browse = new QPushButton(QString::fromUtf8("选择…"));
  browse->setObjectName(field->objectName() + "Browse");
  connect(browse, &QPushButton::clicked, this, [this, field] {
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), field->text().isEmpty() ? field->placeholderText() : field->text());
    if (chosen.isEmpty()) return;
    field->setText(chosen);
    applyFolders();
  });
  pick->addWidget(browse);
  lines->addLayout(pick);
  return block;
}

void SettingsView::applyFolders() {
  m_model.setRepositoryFolders(m_repoDir->text(), m_profileRepoDir->text());
}

QWidget* SettingsView::row(const QString& label, QWidget* control) {
  auto* line = new QWidget();
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* text = new QLabel(label);
  text->setFont(systemFont(13, QFont::Normal));
  layout->addWidget(text);
  layout->addStretch();
  layout->addWidget(control);
  return line;
}

void SettingsView::load() {
  select(*m_refreshInterval, m_model.settings().refreshInterval());
  // What the user chose, with what is used otherwise as the hint.
  m_repoDir->setText(m_model.settings().repoDir().value_or(QString()));
  m_profileRepoDir->setText(m_model.settings().profileRepoDir().value_or(QString()));
  m_repoDir->setPlaceholderText(m_model.cli().repoDir);
  m_profileRepoDir->setPlaceholderText(m_model.cli().profileRepoDir.value_or(QString::fromUtf8("不同步主页")));
  {
    const QSignalBlocker quiet(m_launchAtLogin);
    m_launchAtLogin->setChecked(m_model.settings().launchAtLogin());
  }
  {
    const QSignalBlocker quiet(m_showCost);
    m_showCost->setChecked(m_model.settings().showTodayCost());
  }
  followModel();
  select(*m_syncInterval, m_model.settings().syncInterval());
}

void SettingsView::followModel() {
  {
    // The switch follows the schedule however it changed; that is no request.
    const QSignalBlocker quiet(m_autoSync);
    m_autoSync->setChecked(m_model.scheduleInstalled());
  }
  m_autoSync->setEnabled(!m_model.isRefreshing());
  m_syncInterval->setEnabled(!m_model.isRefreshing());
}

void SettingsView::showEvent(QShowEvent* event) {
  load();
  QWidget::showEvent(event);
}

}  // namespace menu
