// The About dialog, also shown frameless as the start-up splash.
#pragma once
#include <QDialog>

namespace Ui {
class DlgAbout;
}

class DlgAbout : public QDialog {
    Q_OBJECT
  public:
    // The splash closes itself 4 s after showDialog and hides its Close button.
    static constexpr int kSplashCloseMs = 4000;
    static constexpr int kSplashFadeMs = 100;

    DlgAbout(QWidget* parent, bool splashMode);
    ~DlgAbout() override;

    void showDialog();
    bool splashMode() const { return m_splashMode; }

  signals:
    void sig_splashTimerExpired();

  public slots:
    void slt_disableSplashChanged(bool checked);
    void slt_closeSplash();

  private:
    Ui::DlgAbout* ui;
    bool m_splashMode;
};
