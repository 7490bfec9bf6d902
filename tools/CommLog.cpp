/*
 * Logs each bus transfer that SystemManager reports through sig_commEvent as one table row, newest
 * on top. Rows go into a QStandardItemModel, and a QSortFilterProxyModel filtering on a role that
 * marks auto-read rows sits between that model and the table view, so hiding auto-read traffic
 * only changes the filter string. slt_autoReadSweep must be called with true before a sweep and
 * with false after it, so that the events in between are tagged; m_autoReadRows counts those rows
 * so each kind is trimmed separately. The log can be copied, cleared or exported as CSV, oldest
 * row first, and the optional prompt only re-emits the typed text.
 */
#include "CommLog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <algorithm>

#include "ScriptFile.h"
#include "SystemManager.h"
#include "ui_CommLog.h"

namespace {

// Style sheets for the header, the table body and the corner button, applied once in the
// constructor.
const char kHeaderStyle[] =
    "QHeaderView::section { border: 1px;background-color: '#9EC3DE';padding-left: "
    "5;padding-right: 5; }";
const char kViewStyle[] =
    "alternate-background-color: '#DDDDDD';background-color: '#FFFFFF';"
    "selection-background-color: '#9EC3DE'; border: 1px solid '#E0E0E0';";
const char kCornerStyle[] =
    "QHeaderView::section {border: 1px solid '#E0E0E0'; background-color: qlineargradient(x1: "
    "0, y1: 0, x2: 0, y2: 1, stop: 0 #F3F3F3, stop: 1 #C6C6C6);}";

// On a row's first cell: "1" for an auto-read row, "0" otherwise (the filter
// hides the rows holding "1"), and the row's time stamp.
constexpr int kAutoReadRole = Qt::UserRole + 1;
constexpr int kTimeRole = Qt::UserRole + 2;
// Filter string used while auto-read rows are hidden; the proxy keeps rows whose marker contains
// "0", so rows marked "1" drop out.
constexpr char kOwnRow[] = "0";
constexpr char kAutoReadRow[] = "1";
// Must match the five header labels and the five cells built per event.
constexpr int kColumns = 5;

}  // namespace

CommLog::CommLog(bool promptEnabled, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::CommLog),
      m_model(new QStandardItemModel(0, kColumns, this)),
      m_shown(new QSortFilterProxyModel(this)),
      m_menu(new QMenu(this)),
      m_promptEnabled(promptEnabled) {
    ui->setupUi(this);
    ui->lineEdit_command->setEnabled(promptEnabled);
    ui->lineEdit_command->setPlaceholderText(QStringLiteral(
        "A command, as on the Debug page (\"help\" lists them); replies show there"));

    m_model->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("CMD"),
                                        QStringLiteral("Register"), QStringLiteral("Data"),
                                        QStringLiteral("Result")});
    m_shown->setSourceModel(m_model);
    m_shown->setFilterRole(kAutoReadRole);
    m_shown->setFilterKeyColumn(0);
    // Applies the checkbox's initial state to the filter before its toggled signal is connected.
    setHideAutoRead(ui->cb_hideAutoRead->isChecked());
    QTableView* view = ui->tableView_log;
    view->setModel(m_shown);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    view->setAutoScroll(false);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(true);
    // One text line per row: the log is read as a list, many rows at a glance.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStyleSheet(QLatin1String(kHeaderStyle));
    view->setStyleSheet(QLatin1String(kViewStyle));
    // Takes the view's first button child as the top-left corner button.
    if (auto* corner = view->findChild<QAbstractButton*>())
        corner->setStyleSheet(QLatin1String(kCornerStyle));
    view->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(m_menu->addAction(QStringLiteral("Clear Log")), &QAction::triggered, this,
            &CommLog::clearLog);
    connect(m_menu->addAction(QStringLiteral("Copy Selection")), &QAction::triggered, this,
            &CommLog::slt_ctrlC);
    connect(m_menu->addAction(QStringLiteral("Export CSV...")), &QAction::triggered, this,
            &CommLog::exportCsvDialog);

    connect(ui->cb_hideAutoRead, &QCheckBox::toggled, this, &CommLog::setHideAutoRead);
    connect(ui->pushButton_exportCsv, &QPushButton::clicked, this, &CommLog::exportCsvDialog);
    // A direct connection runs the slot inside the emit, so m_inAutoReadSweep is read as it stands
    // at that moment.
    connect(SystemManager::instance(), &SystemManager::sig_commEvent, this, &CommLog::slt_commEvent,
            Qt::DirectConnection);
    connect(ui->lineEdit_command, &QLineEdit::returnPressed, this, &CommLog::slt_commPromptEvent);
    connect(view, &QWidget::customContextMenuRequested, this, &CommLog::slt_logContextMenu);
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+A")), this), &QShortcut::activated,
            this, &CommLog::slt_ctrlA);
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+C")), this), &QShortcut::activated,
            this, &CommLog::slt_ctrlC);
}

CommLog::~CommLog() {
    delete ui;
}

void CommLog::slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data,
                            uint8_t commOk) {
    const bool autoRead = m_inAutoReadSweep;
    const QDateTime now = QDateTime::currentDateTime();
    // A size above 8 gives four hex digits: size 16, data 0x12345 gives "0x2345"; size 8, data
    // 0x1FF gives "0xFF".
    const QString value = dataSize > 8 ? QString::asprintf("0x%04X", data & 0xFFFFu)
                                       : QString::asprintf("0x%02X", data & 0xFFu);
    const QString cells[kColumns] = {now.time().toString(),
                                     SystemManager::commandName(cmd, dataSize),
                                     QString::asprintf("0x%02X", reg), value,
                                     commOk ? QStringLiteral("OK") : QStringLiteral("FAIL")};
    QList<QStandardItem*> row;
    for (const QString& text : cells) {
        auto* item = new QStandardItem(text);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        row << item;
    }
    // The marker sits on column 0, which is the proxy's filter key column; the time stamp is kept
    // for the CSV export, which needs more than the shown time text.
    row[0]->setData(QLatin1String(autoRead ? kAutoReadRow : kOwnRow), kAutoReadRole);
    row[0]->setData(now, kTimeRole);
    // Row 0 is the newest, so the oldest rows sit at the bottom, where trimming starts.
    m_model->insertRow(0, row);
    if (autoRead) ++m_autoReadRows;

    // Each kind keeps its newest kMaxRows rows: a busy auto-read never pushes
    // the user's own transfers out of the log.
    const int kept = autoRead ? m_autoReadRows : m_model->rowCount() - m_autoReadRows;
    if (kept <= kMaxRows) return;
    // Walks up from the bottom and removes the first row of the same kind as the new one, which is
    // the oldest of that kind.
    for (int r = m_model->rowCount() - 1; r >= 0; --r) {
        if (isAutoReadRow(r) != autoRead) continue;
        m_model->removeRow(r);
        if (autoRead) --m_autoReadRows;
        break;
    }
}

void CommLog::slt_commPromptEvent() {
    // With the prompt disabled, Enter does nothing; the line is left as typed either way.
    if (m_promptEnabled) emit sig_commandSend(ui->lineEdit_command->text());
}

void CommLog::slt_logContextMenu(QPoint pos) {
    m_menu->exec(ui->tableView_log->viewport()->mapToGlobal(pos));
}

void CommLog::slt_ctrlA() {
    ui->tableView_log->selectAll();
}

void CommLog::slt_ctrlC() {
    QApplication::clipboard()->setText(selectionText());
}

QString CommLog::selectionText() const {
    // Indexes come from the proxy, so only visible rows can be selected, and they arrive
    // unordered, hence the sort by row and then by column.
    QModelIndexList cells = ui->tableView_log->selectionModel()->selectedIndexes();
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    int previousRow = -1;
    for (const QModelIndex& cell : cells) {
        // Each new row opens with a newline and further cells follow a tab, so cells (0,0), (0,1)
        // and (2,0) give "\nA\tB\nC".
        text += cell.row() == previousRow ? QLatin1Char('\t') : QLatin1Char('\n');
        text += cell.data().toString();
        previousRow = cell.row();
    }
    return text;
}

void CommLog::clearLog() {
    m_model->setRowCount(0);
    // The counter is reset together with the rows so the per-kind trim counts stay right.
    m_autoReadRows = 0;
}

// A CSV field: quoted, with its quotes doubled, when it holds a separator, a
// quote or a line break.
QString CommLog::csvField(const QString& text) {
    static const QString kSpecial = QStringLiteral(",\"\r\n");
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return kSpecial.contains(c); }))
        return text;
    QString quoted = text;
    // For example, a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void CommLog::slt_autoReadSweep(bool running) {
    // Only changes how later events are tagged; rows already logged keep their marker.
    m_inAutoReadSweep = running;
}

QAbstractItemModel* CommLog::shownModel() const {
    return m_shown;
}

bool CommLog::isAutoReadRow(int row) const {
    // Reads the source model; a row outside its range has no item and counts as not auto-read.
    const QStandardItem* first = m_model->item(row, 0);
    return first && first->data(kAutoReadRole).toString() == QLatin1String(kAutoReadRow);
}

void CommLog::setHideAutoRead(bool hide) {
    // Synchronises the checkbox on calls from code; when called from toggled the box already
    // matches, so nothing is emitted again.
    if (ui->cb_hideAutoRead->isChecked() != hide) ui->cb_hideAutoRead->setChecked(hide);
    // An empty filter string lets every row through.
    m_shown->setFilterFixedString(hide ? QLatin1String(kOwnRow) : QString());
}

bool CommLog::hidesAutoRead() const {
    return ui->cb_hideAutoRead->isChecked();
}

QString CommLog::csvText() const {
    QString text = QStringLiteral("time,command,register,data,result\n");
    // Goes bottom-up through the proxy, so the CSV runs oldest first and leaves out rows the
    // filter hides.
    for (int r = m_shown->rowCount() - 1; r >= 0; --r) {
        const QDateTime time = m_shown->index(r, 0).data(kTimeRole).toDateTime();
        QStringList fields{
            csvField(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs))};
        for (int c = 1; c < kColumns; ++c)
            fields << csvField(m_shown->index(r, c).data().toString());
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

bool CommLog::exportCsv(const QString& path, QString* error) {
    // The whole text is built first and then handed to ScriptFile::writeAtomically, which reports
    // a failure through error.
    return ScriptFile::writeAtomically(path, csvText(), error);
}

void CommLog::exportCsvDialog() {
    QFileDialog dialog(this, QStringLiteral("Export Log"), QStringLiteral("log.csv"),
                       QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // A cancelled dialog or an empty selection writes nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    QString error;
    if (!exportCsv(path, &error))
        QMessageBox::warning(this, QStringLiteral("Export Log"),
                             QStringLiteral("The log could not be written to %1: %2.\n\n"
                                            "A file that was there before is unchanged.")
                                 .arg(QDir::toNativeSeparators(path), error));
}
