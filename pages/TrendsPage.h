// The "Trends" tab: the measured values of TrendModel over the last N minutes,
// currents on the left axis (mA), voltages on the right (mV), the rising fault
// bits marked on the time axis. The chart is redrawn on a timer, at most a few
// times a second and only while shown, so the auto-read period does not set
// the drawing rate.
#pragma once
#include <QWidget>
#include <array>

#include "TrendModel.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
namespace QtCharts {
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
}  // namespace QtCharts

class TrendsPage : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRedrawMs = 250;

    explicit TrendsPage(QWidget* parent = nullptr);

    TrendModel* model() const { return m_model; }
    QtCharts::QChart* chart() const { return m_chart; }
    QtCharts::QLineSeries* series(int i) const { return m_series[i]; }
    QtCharts::QScatterSeries* faultSeries() const { return m_faults; }
    bool paused() const { return m_paused; }
    int windowMinutes() const;
    int redrawCount() const { return m_redraws; }

  public slots:
    void setPaused(bool paused);
    void setWindowMinutes(int minutes);
    // Draws now what the model holds (the timer calls it when something changed).
    void redraw();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void exportCsv();

    TrendModel* m_model;
    QtCharts::QChart* m_chart;
    QtCharts::QChartView* m_view;
    QtCharts::QDateTimeAxis* m_timeAxis;
    QtCharts::QValueAxis* m_maAxis;
    QtCharts::QValueAxis* m_mvAxis;
    std::array<QtCharts::QLineSeries*, TrendModel::kSeries> m_series{};
    std::array<QCheckBox*, TrendModel::kSeries> m_show{};
    QtCharts::QScatterSeries* m_faults;
    QSpinBox* m_window;
    QPushButton* m_pause;
    QLabel* m_status;
    QTimer* m_timer;
    bool m_paused = false;
    quint64 m_drawnRevision = ~0ull;
    size_t m_drawnMarks = ~size_t(0);
    int m_redraws = 0;
};
