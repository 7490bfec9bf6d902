/*
 * Builds a chart page that plots the samples of a TrendModel it owns over a window of the last N
 * minutes. Current series sit on a left mA axis, voltage series on a right mV axis, and fault
 * marks appear as red squares at zero. The constructor wires the window spin box, pause, clear and
 * CSV export, plus one checkbox per series that shows or hides its line. A QTimer calls redraw
 * every kRedrawMs, but only while the page is visible and not paused, and only if the model's
 * revision or fault-mark count differs from what was last drawn. redraw reads the model in one
 * pass, thins each series to at most kMaxPointsPerSeries points, rescales all three axes and
 * updates the status text.
 */
#include "TrendsPage.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPen>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

using namespace QtCharts;

namespace {
// More points than a chart is wide gain nothing and cost drawing time.
constexpr size_t kMaxPointsPerSeries = 2000;
// Upper bound of the window spin box: 24 * 60 = 1440 minutes, one day.
constexpr int kMaxWindowMinutes = 24 * 60;
// One colour per series (the chart theme repeats its colours after five);
// the mV series dashed, so the axis a line belongs to shows at a glance.
constexpr const char* kColours[TrendModel::kSeries] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                                                       "#8c564b", "#e377c2", "#17becf", "#7f7f7f"};
}  // namespace

TrendsPage::TrendsPage(QWidget* parent)
    : QWidget(parent),
      m_model(new TrendModel(TrendModel::kDefaultCapacity, this)),
      m_chart(new QChart),
      m_view(new QChartView(m_chart, this)),
      m_timeAxis(new QDateTimeAxis(this)),
      m_maAxis(new QValueAxis(this)),
      m_mvAxis(new QValueAxis(this)),
      m_faults(new QScatterSeries(this)),
      m_window(new QSpinBox(this)),
      m_pause(new QPushButton(tr("Pause"), this)),
      m_status(new QLabel(this)),
      m_timer(new QTimer(this)) {
    m_view->setRenderHint(QPainter::Antialiasing, false);
    m_chart->legend()->setVisible(true);
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_timeAxis->setFormat("hh:mm:ss");
    m_timeAxis->setTitleText(tr("Time"));
    m_maAxis->setTitleText(tr("Current (mA)"));
    m_mvAxis->setTitleText(tr("Voltage (mV)"));
    m_maAxis->setLabelFormat("%.0f");
    m_mvAxis->setLabelFormat("%.0f");
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_maAxis, Qt::AlignLeft);
    m_chart->addAxis(m_mvAxis, Qt::AlignRight);
    // The axis starts two minutes wide, the spin box's default, until the first redraw sets it
    // from the data.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(now - 2 * 60000),
                         QDateTime::fromMSecsSinceEpoch(now));

    auto* toggles = new QHBoxLayout;
    for (int i = 0; i < TrendModel::kSeries; ++i) {
        auto* s = new QLineSeries(this);
        // The legend name gets the unit of the axis the line is read against.
        s->setName(TrendModel::seriesName(i) + (TrendModel::isMillivolts(i) ? " (mV)" : " (mA)"));
        QPen pen{QColor(kColours[i])};
        pen.setWidth(2);
        if (TrendModel::isMillivolts(i)) pen.setStyle(Qt::DashLine);
        s->setPen(pen);
        m_chart->addSeries(s);
        s->attachAxis(m_timeAxis);
        s->attachAxis(TrendModel::isMillivolts(i) ? m_mvAxis : m_maAxis);
        m_series[i] = s;
        auto* box = new QCheckBox(TrendModel::seriesName(i), this);
        box->setObjectName("cb_show_" + TrendModel::seriesName(i));
        box->setChecked(true);
        // The checkbox hides the series directly, so no redraw is needed, and a hidden series
        // still receives its points on each redraw.
        connect(box, &QCheckBox::toggled, s, &QLineSeries::setVisible);
        m_show[i] = box;
        toggles->addWidget(box);
    }
    m_faults->setName(tr("Fault"));
    m_faults->setColor(Qt::red);
    m_faults->setBorderColor(Qt::darkRed);
    m_faults->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    m_faults->setMarkerSize(11);
    m_chart->addSeries(m_faults);
    m_faults->attachAxis(m_timeAxis);
    // Fault marks are drawn at y = 0 on the mA axis, so they sit along the time axis.
    m_faults->attachAxis(m_maAxis);
    toggles->addStretch();

    m_window->setObjectName("spin_window");
    m_window->setRange(1, kMaxWindowMinutes);
    m_window->setValue(2);
    m_window->setSuffix(tr(" min"));
    m_window->setToolTip(tr("Show the last N minutes"));
    m_pause->setObjectName("pb_pause");
    m_pause->setCheckable(true);
    m_pause->setToolTip(tr("Hold the view; recording goes on"));
    auto* exportButton = new QPushButton(tr("Export CSV..."), this);
    exportButton->setObjectName("pb_export");
    auto* clearButton = new QPushButton(tr("Clear"), this);
    clearButton->setObjectName("pb_clear");
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Window"), this));
    controls->addWidget(m_window);
    controls->addWidget(m_pause);
    controls->addWidget(clearButton);
    controls->addWidget(exportButton);
    controls->addWidget(m_status, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(toggles);
    layout->addWidget(m_view, 1);

    connect(m_window, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        // ~0 marks the drawing as stale, so the timer's next unpaused tick redraws even when no
        // sample arrived.
        m_drawnRevision = ~0ull;
        if (!m_paused) redraw();
    });
    connect(m_pause, &QPushButton::toggled, this, &TrendsPage::setPaused);
    connect(exportButton, &QPushButton::clicked, this, &TrendsPage::exportCsv);
    connect(clearButton, &QPushButton::clicked, this, [this] {
        // Clear redraws at once, even while paused, so the emptied chart shows.
        m_model->clear();
        redraw();
    });
    // Drawing follows this timer, never the events: the period of the reads
    // does not decide how often the chart is laid out.
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Hidden or paused pages skip the work; showEvent and setPaused(false) catch up.
        if (m_paused || !isVisible()) return;
        // The mark count is compared as well, so a new fault mark redraws the chart even when the
        // revision did not move.
        if (m_model->revision() == m_drawnRevision && m_model->faultMarks().size() == m_drawnMarks)
            return;
        redraw();
    });
    m_timer->start(kRedrawMs);
    redraw();
}

int TrendsPage::windowMinutes() const {
    return m_window->value();
}

void TrendsPage::setWindowMinutes(int minutes) {
    m_window->setValue(minutes);
}

void TrendsPage::setPaused(bool paused) {
    m_paused = paused;
    // setChecked emits toggled when the state changes, which re-enters this slot with the same
    // value; there the states already match, so the recursion stops after one level.
    if (m_pause->isChecked() != paused) m_pause->setChecked(paused);
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    if (!paused) redraw();
}

void TrendsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer skipped redraws while the page was hidden, so the chart is brought up to date when
    // it is shown.
    if (!m_paused) redraw();
}

void TrendsPage::redraw() {
    ++m_redraws;
    // Recorded before drawing, so the timer compares against the model state this drawing is taken
    // from.
    m_drawnRevision = m_model->revision();
    m_drawnMarks = m_model->faultMarks().size();
    const size_t n = m_model->size();
    const qint64 span = qint64(windowMinutes()) * 60000;
    // The window ends at the newest sample, not the clock, so a stopped recording stays in view;
    // with no samples it ends now.
    const qint64 end = n ? m_model->at(n - 1).msecs : QDateTime::currentMSecsSinceEpoch();
    const qint64 start = end - span;

    // First sample inside the window (samples are kept in arrival order).
    size_t lo = 0, hi = n;
    // Lower-bound search for the first msecs >= start, which needs msecs in non-decreasing order;
    // e.g. msecs 1000, 2000, 3000 with start 1500 gives lo = 1. If every sample is older, lo = n
    // and nothing is drawn.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (m_model->at(mid).msecs < start)
            lo = mid + 1;
        else
            hi = mid;
    }
    const size_t count = n - lo;
    // Rounded-up division: 4500 samples in the window give stride (4500 + 1999) / 2000 = 3, about
    // 1500 points per series; 2000 or fewer give stride 1.
    const size_t stride =
        std::max<size_t>(1, (count + kMaxPointsPerSeries - 1) / kMaxPointsPerSeries);

    double maxMa = 0, maxMv = 0;
    for (int s = 0; s < TrendModel::kSeries; ++s) {
        QVector<QPointF> points;
        // Two extra slots cover the rounding and the appended newest point.
        points.reserve(int(count / stride + 2));
        // A sample's known mask has bit s set when series s has a value; samples without it are
        // skipped, and the line joins the points on either side.
        const uint16_t bit = uint16_t(1u << s);
        for (size_t i = lo; i < n; i += stride) {
            const TrendModel::Sample& sample = m_model->at(i);
            if (!(sample.known & bit)) continue;
            const double v = TrendModel::convert(s, sample.codes[s]);
            points.append(QPointF(double(sample.msecs), v));
            (TrendModel::isMillivolts(s) ? maxMv : maxMa) =
                std::max(TrendModel::isMillivolts(s) ? maxMv : maxMa, v);
        }
        // With 4500 samples and stride 3 the loop's last index is lo + 4497, and 4499 % 3 = 2, so
        // the newest sample at lo + 4499 is appended.
        if (stride > 1 && n > lo && (n - 1 - lo) % stride) {  // always end on the newest
            const TrendModel::Sample& last = m_model->at(n - 1);
            if (last.known & bit)
                points.append(QPointF(double(last.msecs), TrendModel::convert(s, last.codes[s])));
        }
        // replace swaps the whole point list in one call rather than updating point by point.
        m_series[s]->replace(points);
    }
    QVector<QPointF> marks;
    QString lastFault;
    for (const TrendModel::FaultMark& m : m_model->faultMarks()) {
        // Marks outside [start, end] are left out, so the time axis does not stretch to reach
        // them.
        if (m.msecs < start || m.msecs > end) continue;
        marks.append(QPointF(double(m.msecs), 0));
        // Overwritten on each match, so the status names the last in-window mark in the model's
        // order.
        lastFault = TrendModel::faultText(m) + " " +
                    QDateTime::fromMSecsSinceEpoch(m.msecs).toString("hh:mm:ss");
    }
    m_faults->replace(marks);

    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(start),
                         QDateTime::fromMSecsSinceEpoch(end));
    // At least 0..10, otherwise 10 % headroom above the largest value: a 200 mA peak gives 0..220
    // before applyNiceNumbers rounds it to tick-friendly bounds.
    m_maAxis->setRange(0, std::max(10.0, maxMa * 1.1));
    m_maAxis->applyNiceNumbers();
    m_mvAxis->setRange(0, std::max(10.0, maxMv * 1.1));
    m_mvAxis->applyNiceNumbers();
    // n counts every sample the model holds, not only those in the window.
    QString status = tr("%n sample(s)", "", int(n));
    if (!lastFault.isEmpty()) status += tr("; last fault: %1").arg(lastFault);
    m_status->setText(status);
}

void TrendsPage::exportCsv() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export trends"), "trends.csv",
                                                      tr("CSV files (*.csv);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!m_model->exportCsv(path, &error))
        QMessageBox::warning(this, tr("Export trends"),
                             tr("Could not write %1: %2").arg(path, error));
}
