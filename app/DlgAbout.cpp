/*
 * Builds the frameless About box, which also serves as the start-up splash when splashMode is
 * true. The constructor lays the texts over a background image and wires the checkbox and the
 * Close button. showDialog loads the checkbox from the stored splash setting and shows the box. In
 * splash mode it also starts a timer: slt_closeSplash then emits sig_splashTimerExpired and closes
 * the box. Toggling the checkbox writes the setting back at once.
 */
#include "DlgAbout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include "AppManager.h"
#include "AppValues.h"
#include "SettingsKeys.h"
#include "ui_DlgAbout.h"

namespace {
constexpr char kDescription[] = "6-Channel High-Current LED BL with Boost Controller";
constexpr char kNotice[] =
    "Copyright (C) Orvane Integrated. All rights reserved. This evaluation software is provided "
    "as is, for use with Orvane evaluation kits only, without warranty of any kind.";
constexpr char kWebsite[] =
    "Website: <a style='color:#9fd3ff' href='https://www.orvane-integrated.com'>"
    "www.orvane-integrated.com</a>";
constexpr char kSupport[] =
    "Support: <a style='color:#9fd3ff' href='https://www.orvane-integrated.com/support'>"
    "www.orvane-integrated.com/support</a>";
}  // namespace

DlgAbout::DlgAbout(QWidget* parent, bool splashMode)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      ui(new Ui::DlgAbout),
      m_splashMode(splashMode) {
    ui->setupUi(this);

    QPoint centre(0, 0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) centre = screen->geometry().center();
    // With the screen centre at (960, 540), the 400 by 320 box lands at (710, 380). That centres
    // it vertically but puts it 50 px left of centre. With no primary screen it starts at (-250,
    // -160).
    setGeometry(centre.x() - 250, centre.y() - 160, 400, 320);
    setFixedSize(400, 320);

    ui->lblImg->lower();
    const QString description = kDescription;
    ui->lblTitle_Description->setText(description);
    ui->lblTitle_Description->setVisible(!description.isEmpty());
    ui->lblTitle_Version->setText(QStringLiteral("Version ") + AppValues::appVersion());
    ui->lblNotice->setText(kNotice);
    ui->lblWebsite->setText(kWebsite);
    ui->lblSupport->setText(kSupport);
    // Everything but the background image sits transparently above it.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // lblImg stays lowered so that every other direct child draws over the image.
        if (w == ui->lblImg) continue;
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->raise();
    }

    connect(ui->chkDisableSplash, &QCheckBox::toggled, this, &DlgAbout::slt_disableSplashChanged);
    // Close only hides the box, so showDialog can show it again.
    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::hide);
    ui->btnClose->setVisible(!m_splashMode);
}

DlgAbout::~DlgAbout() {
    delete ui;
}

void DlgAbout::showDialog() {
    const QString value =
        AppManager::instance()->registrySettings()->value(SettingsKeys::kShowSplash).toString();
    // Only reflect the stored choice here; storing is the box's own job.
    const QSignalBlocker block(ui->chkDisableSplash);
    // Checked means the splash is off, so any stored value other than kShowSplashOn checks the
    // box.
    ui->chkDisableSplash->setChecked(value != QLatin1String(SettingsKeys::kShowSplashOn));
    show();
    if (m_splashMode) QTimer::singleShot(kSplashCloseMs, this, &DlgAbout::slt_closeSplash);
}

void DlgAbout::slt_disableSplashChanged(bool checked) {
    QSettings* store = AppManager::instance()->registrySettings();
    store->setValue(SettingsKeys::kShowSplash,
                    checked ? SettingsKeys::kShowSplashOff : SettingsKeys::kShowSplashOn);
    // sync writes the choice to the store now rather than later.
    store->sync();
}

void DlgAbout::slt_closeSplash() {
    emit sig_splashTimerExpired();
    // The signal goes out first, and the close follows kSplashFadeMs (100 ms) later.
    QTimer::singleShot(kSplashFadeMs, this, &QWidget::close);
}
