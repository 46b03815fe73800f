#include "ui/qt/updater_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/main_form.h"
#include "platform/platform.h"
#include "ui/qt/sim_devices_window.h"

namespace tirlo {
namespace {

constexpr int kProgressIntervalMs = 20;
constexpr int kKeepAliveIntervalMs = 25;

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

TUpdaterWindow::TUpdaterWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      fListBox1(new QListWidget(this)),
      fProgressBar1(new QProgressBar(this)),
      fBtnUpdate(new QPushButton(QStringLiteral("Update"), this)),
      fProgressTimer(new QTimer(this)) {
  setWindowTitle(ToQString(kAppTitle));
  setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  fListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  fProgressBar1->setTextVisible(false);
  fBtnUpdate->setEnabled(false);
  fProgressTimer->setSingleShot(true);
  QObject::connect(fProgressTimer, &QTimer::timeout, this, [this] { ShowProgress(); });
  QObject::connect(fBtnUpdate, &QPushButton::clicked, this, [this] {
    if (OnUpdateClick) OnUpdateClick();
  });
  LayOut();
}

TUpdaterWindow::~TUpdaterWindow() {
  fSimDevices.reset();
  if (fBusy) QApplication::restoreOverrideCursor();
}

// The list at the top left, the progress bar and the button each 16 pixels
// below the control above, and the window sized around them.
void TUpdaterWindow::LayOut() {
  fListBox1->setGeometry(kBorder, kBorder, kListWidth, kListHeight);
  int barHeight = fProgressBar1->sizeHint().height();
  fProgressBar1->setGeometry(kBorder, fListBox1->geometry().bottom() + 1 + kBorder, kListWidth, barHeight);
  fBtnUpdate->setGeometry(kBorder, fProgressBar1->geometry().bottom() + 1 + kBorder, kButtonWidth, kButtonHeight);
  setFixedSize(kBorder + kListWidth + kBorder, fBtnUpdate->geometry().bottom() + 1 + kBorder);
}

void TUpdaterWindow::CenterOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QRect frame = frameGeometry();
  move(area.center() - QPoint(frame.width() / 2, frame.height() / 2) + (pos() - frame.topLeft()));
}

void TUpdaterWindow::ShowCentered() {
  CenterOnScreen();
  show();
}

void TUpdaterWindow::ShowSimDevices(sim::TScenarioRun& run) {
  fSimDevices = std::make_unique<TSimDevicesWindow>(run, this);
  fSimDevices->PlaceBeside(*this);
  fSimDevices->show();
}

void TUpdaterWindow::AddLogLine(std::string_view line) {
  fListBox1->addItem(ToQString(line));
  fListBox1->setCurrentRow(fListBox1->count() - 1);
  LineShown(line);
}

void TUpdaterWindow::ClearLog() { fListBox1->clear(); }

void TUpdaterWindow::Repaint() {
  fListBox1->scrollToBottom();
  fListBox1->repaint();
}

// Called after every block of a network target: the window system is
// answered at most every kKeepAliveIntervalMs, which costs the update
// nothing and stays far below what the desktop takes for a hang.
void TUpdaterWindow::KeepAlive() {
  auto now = std::chrono::steady_clock::now();
  if (now - fAnswered < std::chrono::milliseconds(kKeepAliveIntervalMs)) return;
  fAnswered = now;
  Messages().AnswerWindowSystem();
}

void TUpdaterWindow::SetProgressRange(int minimum, int maximum) {
  fProgressBar1->setRange(minimum, maximum);
  fProgressPending = fProgressBar1->value();
}

// A progress bar repaints at once when its value moves a pixel: painting
// after every block would cost more than the update. The ends of the range
// show at once; in between, the newest position shows at a steady rate.
void TUpdaterWindow::SetProgressPosition(int position) {
  fProgressPending = position;
  bool end = position <= fProgressBar1->minimum() || position >= fProgressBar1->maximum();
  auto due = fProgressShown + std::chrono::milliseconds(kProgressIntervalMs);
  if (end || std::chrono::steady_clock::now() >= due) ShowProgress();
  else if (!fProgressTimer->isActive()) fProgressTimer->start(kProgressIntervalMs);
}

void TUpdaterWindow::ShowProgress() {
  fProgressTimer->stop();
  fProgressShown = std::chrono::steady_clock::now();
  fProgressBar1->setValue(fProgressPending);
}

void TUpdaterWindow::SetUpdateCaption(std::string_view caption) { fBtnUpdate->setText(ToQString(caption)); }

void TUpdaterWindow::SetUpdateEnabled(bool enabled) { fBtnUpdate->setEnabled(enabled); }

void TUpdaterWindow::SetWindowEnabled(bool enabled) { setEnabled(enabled); }

void TUpdaterWindow::SetBusyCursor(bool busy) {
  if (busy == fBusy) return;
  fBusy = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void TUpdaterWindow::ShowError(std::string_view text) {
  QMessageBox box(QMessageBox::Critical, ToQString(kAppTitle), ToQString(text), QMessageBox::Ok,
                  isVisible() ? this : nullptr);
  box.exec();
}

std::optional<std::string> TUpdaterWindow::AskSecret(std::string_view title, std::string_view prompt) {
  QInputDialog dialog(isVisible() ? this : nullptr);
  dialog.setWindowTitle(ToQString(title));
  dialog.setLabelText(ToQString(prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  // Masked, and kept out of input methods' histories and predictions.
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
  dialog.setTextValue(QString());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QString text = dialog.textValue();
  dialog.setTextValue(QString());
  return text.toStdString();
}

void TUpdaterWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (OnClose) OnClose();
}

}  // namespace tirlo
