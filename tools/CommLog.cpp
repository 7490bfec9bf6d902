#include "CommLog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTime>
#include <algorithm>

#include "SystemManager.h"
#include "ui_CommLog.h"

namespace {

const char kHeaderStyle[] =
    "QHeaderView::section { border: 1px;background-color: '#9EC3DE';padding-left: "
    "5;padding-right: 5; }";
const char kViewStyle[] =
    "alternate-background-color: '#DDDDDD';background-color: '#FFFFFF';"
    "selection-background-color: '#9EC3DE'; border: 1px solid '#E0E0E0';";
const char kCornerStyle[] =
    "QHeaderView::section {border: 1px solid '#E0E0E0'; background-color: qlineargradient(x1: "
    "0, y1: 0, x2: 0, y2: 1, stop: 0 #F3F3F3, stop: 1 #C6C6C6);}";

}  // namespace

CommLog::CommLog(bool promptEnabled, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::CommLog),
      m_model(new QStandardItemModel(0, 5, this)),
      m_menu(new QMenu(this)),
      m_promptEnabled(promptEnabled) {
    ui->setupUi(this);
    ui->lineEdit_command->setEnabled(promptEnabled);

    m_model->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("CMD"),
                                        QStringLiteral("Register"), QStringLiteral("Data"),
                                        QStringLiteral("Result")});
    QTableView* view = ui->tableView_log;
    view->setModel(m_model);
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
    if (auto* corner = view->findChild<QAbstractButton*>())
        corner->setStyleSheet(QLatin1String(kCornerStyle));
    view->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(m_menu->addAction(QStringLiteral("Clear Log")), &QAction::triggered, this,
            &CommLog::clearLog);
    connect(m_menu->addAction(QStringLiteral("Copy Selection")), &QAction::triggered, this,
            &CommLog::slt_ctrlC);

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
    m_model->insertRow(0);
    if (m_model->rowCount() > kMaxRows) m_model->removeRow(m_model->rowCount() - 1);
    const QString value = dataSize > 8 ? QString::asprintf("0x%04X", data & 0xFFFFu)
                                       : QString::asprintf("0x%02X", data & 0xFFu);
    const QString cells[] = {QTime::currentTime().toString(),
                             SystemManager::commandName(cmd, dataSize),
                             QString::asprintf("0x%02X", reg), value,
                             commOk ? QStringLiteral("OK") : QStringLiteral("FAIL")};
    for (int column = 0; column < 5; ++column) {
        auto* item = new QStandardItem(cells[column]);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        m_model->setItem(0, column, item);
    }
}

void CommLog::slt_commPromptEvent() {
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
    QModelIndexList cells = ui->tableView_log->selectionModel()->selectedIndexes();
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    int previousRow = -1;
    for (const QModelIndex& cell : cells) {
        text += cell.row() == previousRow ? QLatin1Char('\t') : QLatin1Char('\n');
        text += cell.data().toString();
        previousRow = cell.row();
    }
    return text;
}

void CommLog::clearLog() {
    m_model->setRowCount(0);
}
