#include "ShareWindow.h"

#include "Preview.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>

namespace {

// The place list's last row: any format, no budget.
constexpr const char *FileRow = "";

QString bytesText(std::int64_t bytes)
{
    return QLocale().toString(qlonglong(bytes));
}

// An estimate to the three figures it can tell.
std::int64_t roughly(std::int64_t bytes)
{
    std::int64_t unit = 1;
    while (bytes / unit >= 1000)
        unit *= 10;
    return (bytes + unit / 2) / unit * unit;
}

} // namespace

ShareWindow::ShareWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("ShareWindow"));
    setAcceptDrops(true);
    build();
    restoreChoices();
    retranslate();
    m_playTimer.setSingleShot(true);
    connect(&m_playTimer, &QTimer::timeout, this, &ShareWindow::nextFrame);
}

ShareWindow::~ShareWindow()
{
    m_countGeneration.fetch_add(1);
    m_saveStop = true;
    for (QThread *t : {m_countThread, m_saveThread})
        if (t) {
            t->wait();
            delete t;
        }
}

void ShareWindow::build()
{
    auto *central = new QWidget(this);
    auto *columns = new QHBoxLayout(central);

    auto *left = new QVBoxLayout;
    auto *top = new QHBoxLayout;
    m_open = new QPushButton(central);
    m_recordingLabel = new QLabel(central);
    m_recordingLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(m_open);
    top->addWidget(m_recordingLabel, 1);
    left->addLayout(top);
    m_preview = new PreviewView(central);
    left->addWidget(m_preview, 1);
    auto *transport = new QHBoxLayout;
    m_play = new QPushButton(central);
    m_scrub = new QSlider(Qt::Horizontal, central);
    m_moment = new QLabel(central);
    transport->addWidget(m_play);
    transport->addWidget(m_scrub, 1);
    transport->addWidget(m_moment);
    left->addLayout(transport);
    columns->addLayout(left, 3);

    auto *right = new QVBoxLayout;
    m_placesLabel = new QLabel(central);
    m_places = new QListWidget(central);
    for (const PlaceName &p : placeNames()) {
        auto *item = new QListWidgetItem(m_places);
        item->setData(Qt::UserRole, p.id);
        item->setData(Qt::UserRole + 1, p.displayName);
    }
    auto *file = new QListWidgetItem(m_places);
    file->setData(Qt::UserRole, QString::fromLatin1(FileRow));
    m_placesLabel->setBuddy(m_places);
    // Every row in sight.
    m_places->setMinimumHeight(m_places->sizeHintForRow(0) * m_places->count() + 2 * m_places->frameWidth() + 4);
    right->addWidget(m_placesLabel);
    right->addWidget(m_places);

    auto *form = new QFormLayout;
    const auto row = [&](QLabel *&label, QWidget *field) {
        label = new QLabel(central);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    m_format = new QComboBox(central);
    for (const QString &name : shareFormatNames())
        m_format->addItem(name.toUpper(), name);
    row(m_formatLabel, m_format);
    m_colour = new QPushButton(central);
    row(m_colourLabel, m_colour);
    m_background = new QComboBox(central);
    m_background->addItems({QString(), QString(), QString()});
    row(m_backgroundLabel, m_background);
    m_dotSize = new QSpinBox(central);
    m_dotSize->setRange(0, 100);
    m_dotSize->setValue(7);
    row(m_dotSizeLabel, m_dotSize);
    m_speedup = new QDoubleSpinBox(central);
    m_speedup->setRange(0.1, 1000);
    m_speedup->setDecimals(1);
    m_speedup->setValue(1);
    row(m_speedupLabel, m_speedup);
    m_length = new QDoubleSpinBox(central);
    m_length->setRange(0, 3600);
    m_length->setDecimals(1);
    row(m_lengthLabel, m_length);
    m_from = new QSpinBox(central);
    m_from->setRange(0, 99);
    m_from->setSuffix(QStringLiteral(" %"));
    row(m_fromLabel, m_from);
    m_to = new QSpinBox(central);
    m_to->setRange(1, 100);
    m_to->setValue(100);
    m_to->setSuffix(QStringLiteral(" %"));
    row(m_toLabel, m_to);
    m_frame = new QComboBox(central);
    m_frame->addItem(QString(), QString());
    for (const char *shape : {"16:9", "1:1", "9:16"})
        m_frame->addItem(QString::fromLatin1(shape), QString::fromLatin1(shape));
    row(m_frameLabel, m_frame);
    m_scale = new QSpinBox(central);
    m_scale->setRange(1, 16);
    row(m_scaleLabel, m_scale);
    right->addLayout(form);

    auto *sizeRow = new QHBoxLayout;
    m_size = new QLabel(central);
    m_size->setObjectName(QStringLiteral("Size"));
    m_size->setWordWrap(true);
    m_size->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_busy = new QProgressBar(central);
    m_busy->setRange(0, 0); // a busy sign, not a measure
    m_busy->setMaximumWidth(60);
    m_busy->setTextVisible(false);
    m_busy->hide();
    sizeRow->addWidget(m_size, 1);
    sizeRow->addWidget(m_busy);
    right->addLayout(sizeRow);
    m_detail = new QLabel(central);
    m_detail->setWordWrap(true);
    right->addWidget(m_detail);

    auto *saveRow = new QHBoxLayout;
    m_save = new QPushButton(central);
    m_save->setDefault(true);
    m_cancel = new QPushButton(central);
    m_cancel->setEnabled(false);
    m_progress = new QProgressBar(central);
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    saveRow->addWidget(m_save);
    saveRow->addWidget(m_cancel);
    saveRow->addWidget(m_progress, 1);
    right->addLayout(saveRow);

    m_result = new QLabel(central);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    right->addWidget(m_result);
    auto *after = new QHBoxLayout;
    m_show = new QPushButton(central);
    m_copy = new QPushButton(central);
    m_show->setEnabled(false);
    m_copy->setEnabled(false);
    after->addWidget(m_show);
    after->addWidget(m_copy);
    after->addStretch(1);
    right->addLayout(after);
    right->addStretch(1);
    columns->addLayout(right, 2);
    setCentralWidget(central);
    resize(1100, 720);

    connect(m_open, &QPushButton::clicked, this, &ShareWindow::open);
    connect(m_play, &QPushButton::clicked, this, &ShareWindow::playPause);
    connect(m_scrub, &QSlider::valueChanged, this, [this](int v) {
        if (v != m_frameIndex)
            showFrame(v);
    });
    connect(m_places, &QListWidget::currentRowChanged, this, &ShareWindow::choicesChanged);
    connect(m_format, &QComboBox::currentIndexChanged, this, &ShareWindow::choicesChanged);
    connect(m_colour, &QPushButton::clicked, this, &ShareWindow::chooseColour);
    connect(m_background, &QComboBox::activated, this, &ShareWindow::chooseBackground);
    for (QSpinBox *box : {m_dotSize, m_from, m_to, m_scale})
        connect(box, &QSpinBox::valueChanged, this, &ShareWindow::choicesChanged);
    for (QDoubleSpinBox *box : {m_speedup, m_length})
        connect(box, &QDoubleSpinBox::valueChanged, this, &ShareWindow::choicesChanged);
    connect(m_frame, &QComboBox::currentIndexChanged, this, &ShareWindow::choicesChanged);
    connect(m_save, &QPushButton::clicked, this, &ShareWindow::save);
    connect(m_cancel, &QPushButton::clicked, this, &ShareWindow::cancel);
    connect(m_show, &QPushButton::clicked, this, &ShareWindow::showInFolder);
    connect(m_copy, &QPushButton::clicked, this, &ShareWindow::copy);

    // Keyboard order: as read, left to right, top to bottom.
    const QList<QWidget *> order{m_open,   m_play,    m_scrub, m_places, m_format, m_colour, m_background,
                                 m_dotSize, m_speedup, m_length, m_from, m_to,   m_frame,  m_scale,
                                 m_save,   m_cancel,  m_show,  m_copy};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void ShareWindow::retranslate()
{
    setWindowTitle(m_recording->path().isEmpty()
                       ? tr("Share a replay")
                       : tr("Share %1").arg(QFileInfo(m_recording->path()).fileName()));
    const auto name = [](QWidget *w, const QString &text, const QString &accessible) {
        if (auto *b = qobject_cast<QPushButton *>(w))
            b->setText(text);
        w->setAccessibleName(accessible);
    };
    name(m_open, tr("&Open…"), tr("Open…"));
    name(m_play, m_playing ? tr("&Pause") : tr("&Play"), m_playing ? tr("Pause") : tr("Play"));
    m_scrub->setAccessibleName(tr("Moment"));
    m_preview->setAccessibleName(tr("Preview"));
    m_preview->setAccessibleDescription(tr("The replay as it will be written"));
    m_placesLabel->setText(tr("P&lace"));
    m_places->setAccessibleName(tr("Place"));
    // The places' names as the table gives them; a name that is no
    // site's own is said in the session's language.
    static const char *const translated[] = {QT_TR_NOOP("Web page")};
    Q_UNUSED(translated);
    for (int i = 0; i + 1 < m_places->count(); ++i)
        m_places->item(i)->setText(tr(qPrintable(m_places->item(i)->data(Qt::UserRole + 1).toString())));
    m_places->item(m_places->count() - 1)->setText(tr("File…"));
    m_formatLabel->setText(tr("&Format"));
    m_format->setAccessibleName(tr("Format"));
    m_colourLabel->setText(tr("Colo&ur"));
    m_colour->setAccessibleName(tr("Colour"));
    m_colour->setText(m_choice.colour);
    m_backgroundLabel->setText(tr("&Background"));
    m_background->setAccessibleName(tr("Background"));
    m_background->setItemText(0, tr("White"));
    m_background->setItemText(1, tr("Colour…"));
    m_background->setItemText(2, tr("Transparent"));
    m_dotSizeLabel->setText(tr("&Dot size"));
    m_dotSize->setAccessibleName(tr("Dot size"));
    m_speedupLabel->setText(tr("Sp&eed-up"));
    m_speedup->setAccessibleName(tr("Speed-up"));
    m_speedup->setPrefix(QStringLiteral("×"));
    m_lengthLabel->setText(tr("Len&gth"));
    m_length->setAccessibleName(tr("Length"));
    m_length->setSpecialValueText(tr("as drawn"));
    m_length->setSuffix(tr(" s"));
    m_fromLabel->setText(tr("F&rom"));
    m_from->setAccessibleName(tr("From"));
    m_toLabel->setText(tr("&To"));
    m_to->setAccessibleName(tr("To"));
    m_frameLabel->setText(tr("Fra&me"));
    m_frame->setAccessibleName(tr("Frame"));
    m_frame->setItemText(0, tr("None"));
    m_scaleLabel->setText(tr("Sc&ale"));
    m_scale->setAccessibleName(tr("Scale"));
    m_size->setAccessibleName(tr("Size"));
    m_detail->setAccessibleName(tr("Details"));
    m_busy->setAccessibleName(tr("Counting"));
    name(m_save, tr("&Save…"), tr("Save…"));
    name(m_cancel, tr("&Cancel"), tr("Cancel"));
    m_progress->setAccessibleName(tr("Progress"));
    name(m_show, tr("Show &in folder"), tr("Show in folder"));
    name(m_copy, tr("Cop&y"), tr("Copy"));
    m_result->setAccessibleName(tr("Saved"));
}

void ShareWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QMainWindow::changeEvent(event);
}

void ShareWindow::restoreChoices()
{
    m_restoring = true;
    QSettings s;
    const QString place = s.value(QStringLiteral("place"), QStringLiteral("discord")).toString();
    int row = m_places->count() - 1;
    for (int i = 0; i < m_places->count(); ++i)
        if (m_places->item(i)->data(Qt::UserRole).toString() == place)
            row = i;
    m_places->setCurrentRow(row);
    m_format->setCurrentIndex(std::max(0, m_format->findData(s.value(QStringLiteral("format"), QStringLiteral("gif")))));
    const QString colour = s.value(QStringLiteral("colour"), QStringLiteral("#0000ff")).toString();
    m_choice.colour = QColor::isValidColorName(colour) ? QColor::fromString(colour).name() : QStringLiteral("#0000ff");
    m_backgroundColour = s.value(QStringLiteral("backgroundColour"), QStringLiteral("#ffffff")).toString();
    const QString background = s.value(QStringLiteral("background")).toString();
    m_background->setCurrentIndex(background == QLatin1String("transparent") ? 2 : background.isEmpty() ? 0 : 1);
    m_dotSize->setValue(s.value(QStringLiteral("dotSize"), 7).toInt());
    m_frame->setCurrentIndex(std::max(0, m_frame->findData(s.value(QStringLiteral("frame")).toString())));
    m_scale->setValue(s.value(QStringLiteral("scale"), 1).toInt());
    m_restoring = false;
    choicesChanged();
}

void ShareWindow::keepChoices() const
{
    QSettings s;
    s.setValue(QStringLiteral("place"), m_choice.place.isEmpty() ? QStringLiteral("file") : m_choice.place);
    s.setValue(QStringLiteral("format"), m_choice.format);
    s.setValue(QStringLiteral("colour"), m_choice.colour);
    s.setValue(QStringLiteral("background"), m_choice.background);
    s.setValue(QStringLiteral("backgroundColour"), m_backgroundColour);
    s.setValue(QStringLiteral("dotSize"), m_choice.dotSize);
    s.setValue(QStringLiteral("frame"), m_choice.frame);
    s.setValue(QStringLiteral("scale"), m_choice.scale);
}

QString ShareWindow::folder() const
{
    const QString kept = QSettings().value(QStringLiteral("folder")).toString();
    if (!kept.isEmpty() && QFileInfo(kept).isDir())
        return kept;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return m_recording->path().isEmpty() ? QDir::homePath() : QFileInfo(m_recording->path()).absolutePath();
}

void ShareWindow::choicesChanged()
{
    if (m_restoring)
        return;
    QListWidgetItem *item = m_places->currentItem();
    m_choice.place = item ? item->data(Qt::UserRole).toString() : QString();
    m_format->setEnabled(m_choice.place.isEmpty());
    m_choice.format = m_format->currentData().toString();
    const int background = m_background->currentIndex();
    m_choice.background = background == 2   ? QStringLiteral("transparent")
                          : background == 1 ? m_backgroundColour
                                            : QString();
    m_choice.dotSize = m_dotSize->value();
    m_choice.speedup = m_speedup->value();
    m_choice.lengthS = m_length->value();
    m_speedup->setEnabled(m_choice.lengthS == 0);
    m_choice.fromPercent = m_from->value();
    m_choice.toPercent = m_to->value();
    m_choice.frame = m_frame->currentData().toString();
    m_choice.scale = m_scale->value();
    m_colour->setText(m_choice.colour);
    keepChoices();
    replan();
}

void ShareWindow::replan()
{
    if (m_recording->path().isEmpty()) {
        showSize(tr("Open a recording to share it."));
        m_save->setEnabled(false);
        return;
    }
    const QString output = QDir(folder()).filePath(suggestedName(m_choice, m_recording->path()));
    PlanResult planned = planShare(m_choice, *m_recording, output);
    m_plan = std::move(planned.plan);
    m_planError = planned.error;
    m_save->setEnabled(m_plan != nullptr && !saving());
    if (!m_plan) {
        showSize(m_planError);
        m_detail->clear();
        m_scrub->setRange(0, 0);
        m_preview->setPicture({});
        ++m_countGeneration;
        return;
    }
    m_scrub->setRange(0, int(m_plan->frames().size()) - 1);
    showDetail();
    // The preview goes on where it was, as near as the new frames allow.
    showFrame(std::min(m_frameIndex, frameCount() - 1));
    if (m_playing)
        m_playTimer.start(int(std::max<std::int64_t>(20, m_plan->frames()[std::size_t(m_frameIndex)].durationMs)));
    startCount();
}

std::int64_t ShareWindow::frameTick(int index) const
{
    return m_plan && index >= 0 && index < frameCount() ? m_plan->frames()[std::size_t(index)].tick : -1;
}

int ShareWindow::frameCount() const
{
    return m_plan ? int(m_plan->frames().size()) : 0;
}

void ShareWindow::showFrame(int index)
{
    if (!m_plan || index < 0 || index >= frameCount())
        return;
    m_frameIndex = index;
    const PlannedShare::Frame &frame = m_plan->frames()[std::size_t(index)];
    m_preview->setPicture(m_plan->picture(m_recording->list(), frame));
    const QSignalBlocker quiet(m_scrub);
    m_scrub->setValue(index);
    std::int64_t ms = 0;
    for (int i = 0; i < index; ++i)
        ms += m_plan->frames()[std::size_t(i)].durationMs;
    m_moment->setText(tr("%1 s").arg(QLocale().toString(double(ms) / 1000, 'f', 2)));
}

void ShareWindow::playPause()
{
    m_playing = !m_playing;
    if (m_playing && m_plan)
        m_playTimer.start(int(std::max<std::int64_t>(20, m_plan->frames()[std::size_t(m_frameIndex)].durationMs)));
    else
        m_playTimer.stop();
    retranslate();
}

void ShareWindow::nextFrame()
{
    if (!m_plan || !m_playing || frameCount() == 0)
        return;
    showFrame((m_frameIndex + 1) % frameCount());
    m_playTimer.start(int(std::max<std::int64_t>(20, m_plan->frames()[std::size_t(m_frameIndex)].durationMs)));
}

void ShareWindow::startCount()
{
    ++m_countGeneration; // the count running, if any, stops
    showSize(tr("Counting…"));
    m_busy->show();
    if (m_countThread)
        m_countPending = true; // and this one starts after it
    else
        spawnCount();
}

void ShareWindow::spawnCount()
{
    const int generation = m_countGeneration.load();
    auto recording = std::make_shared<LoadedRecording>(*m_recording);
    const ShareChoice choice = m_choice;
    const QString output = QDir(folder()).filePath(suggestedName(m_choice, m_recording->path()));
    m_countThread = QThread::create([this, recording, choice, output, generation] {
        const StopAsked stop = [this, generation] { return m_countGeneration.load() != generation; };
        RenderOutcome outcome;
        PlanResult planned = planShare(choice, *recording, output);
        if (planned.plan) {
            // A long count is told first from pieces of it, beside it and
            // on a copy of the list; once the count is done, the estimate
            // is no longer wanted.
            std::atomic<bool> counted{false};
            std::thread estimating([this, &planned, &counted, list = LoadedRecording(*recording), generation, stop] {
                const RenderOutcome estimate =
                    estimateBytes(*planned.plan, list.list(), [&] { return counted.load() || stop(); });
                if (estimate.bytes >= 0)
                    QMetaObject::invokeMethod(this, [this, generation, estimate] { estimateEnded(generation, estimate); },
                                              Qt::QueuedConnection);
            });
            outcome = countBytes(*planned.plan, recording->list(), stop);
            counted = true;
            estimating.join(); // its size, if any, is told before the count's
        } else {
            outcome.error = planned.error;
        }
        QMetaObject::invokeMethod(this, [this, generation, outcome] { countEnded(generation, outcome); },
                                  Qt::QueuedConnection);
    });
    m_countThread->start(QThread::LowPriority);
}

void ShareWindow::estimateEnded(int generation, const RenderOutcome &outcome)
{
    if (generation != m_countGeneration.load() || m_countPending || !m_plan)
        return;
    // The busy sign stays on: the exact count follows.
    const std::int64_t budget = m_plan->budget();
    if (budget > 0)
        showSize((outcome.bytes <= budget ? tr("about %1 bytes, fits %2") : tr("about %1 bytes, over %2"))
                     .arg(bytesText(roughly(outcome.bytes)), m_plan->budgetAs()));
    else
        showSize(tr("about %1 bytes").arg(bytesText(roughly(outcome.bytes))));
    Q_EMIT sizeEstimated();
}

void ShareWindow::countEnded(int generation, const RenderOutcome &outcome)
{
    m_countThread->wait();
    delete m_countThread;
    m_countThread = nullptr;
    if (m_countPending) {
        m_countPending = false;
        spawnCount();
        return;
    }
    if (generation != m_countGeneration.load() || outcome.stopped || !m_plan)
        return;
    m_busy->hide();
    const std::int64_t budget = m_plan->budget();
    if (!outcome.error.isEmpty())
        showSize(budget > 0 ? tr("over %1: %2").arg(m_plan->budgetAs(), outcome.error) : outcome.error);
    else if (budget > 0)
        showSize((outcome.bytes <= budget ? tr("%1 bytes, fits %2") : tr("%1 bytes, over %2"))
                            .arg(bytesText(outcome.bytes), m_plan->budgetAs()));
    else
        showSize(tr("%1 bytes").arg(bytesText(outcome.bytes)));
    if (outcome.error.isEmpty())
        showDetail(&outcome);
    Q_EMIT sizeShown();
}

bool ShareWindow::openRecording(const QString &path)
{
    LoadedRecording loaded;
    const QString error = loaded.load(path);
    if (!error.isEmpty()) {
        showError(error);
        return false;
    }
    m_recording = std::make_unique<LoadedRecording>(loaded);
    m_frameIndex = 0;
    showResult(QString());
    m_show->setEnabled(false);
    m_copy->setEnabled(false);
    retranslate();
    m_recordingLabel->setText(QFileInfo(path).fileName());
    replan();
    return true;
}

void ShareWindow::open()
{
    const QString start = m_recording->path().isEmpty() ? QDir::homePath() : QFileInfo(m_recording->path()).absolutePath();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open a recording"), start,
                                                      tr("Recordings (*.txt);;All files (*)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty())
        openRecording(path);
}

void ShareWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().value(0).isLocalFile())
        event->acceptProposedAction();
}

void ShareWindow::dropEvent(QDropEvent *event)
{
    const QUrl url = event->mimeData()->urls().value(0);
    if (url.isLocalFile()) {
        event->acceptProposedAction();
        openRecording(url.toLocalFile());
    }
}

void ShareWindow::chooseColour()
{
    const QColor colour = QColorDialog::getColor(QColor::fromString(m_choice.colour), this, tr("Playback colour"),
                                                 QColorDialog::DontUseNativeDialog);
    if (!colour.isValid())
        return;
    m_choice.colour = colour.name();
    choicesChanged();
}

void ShareWindow::chooseBackground()
{
    if (m_background->currentIndex() == 1) {
        const QColor colour = QColorDialog::getColor(QColor::fromString(m_backgroundColour), this, tr("Background"),
                                                     QColorDialog::DontUseNativeDialog);
        if (colour.isValid())
            m_backgroundColour = colour.name();
    }
    choicesChanged();
}

void ShareWindow::save()
{
    if (!m_plan)
        return;
    QFileDialog dialog(this, tr("Save the share"), QDir(folder()).filePath(suggestedName(m_choice, m_recording->path())));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(tr("%1 files (*.%2)").arg(m_plan->formatName(), m_plan->extension()));
    dialog.setDefaultSuffix(m_plan->extension());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveTo(dialog.selectedFiles().first());
}

void ShareWindow::saveTo(const QString &path)
{
    if (saving())
        return;
    QSettings().setValue(QStringLiteral("folder"), QFileInfo(path).absolutePath());
    PlanResult planned = planShare(m_choice, *m_recording, path);
    if (!planned.plan) {
        showError(planned.error);
        return;
    }
    m_saveStop = false;
    m_save->setEnabled(false);
    m_cancel->setEnabled(true);
    m_progress->setValue(0);
    showResult(QString());
    m_show->setEnabled(false);
    m_copy->setEnabled(false);
    auto recording = std::make_shared<LoadedRecording>(*m_recording);
    std::shared_ptr<PlannedShare> plan(planned.plan.release());
    m_saveThread = QThread::create([this, recording, plan, path] {
        int shown = -1;
        const Progress progress = [this, &shown](double done) {
            const int value = int(std::clamp(done, 0.0, 1.0) * 1000);
            if (value == shown)
                return;
            shown = value;
            QMetaObject::invokeMethod(m_progress, [bar = m_progress, value] { bar->setValue(value); },
                                      Qt::QueuedConnection);
        };
        const RenderOutcome outcome =
            saveShare(*plan, recording->list(), path, [this] { return m_saveStop.load(); }, progress);
        QMetaObject::invokeMethod(this, [this, outcome, path] { saveFinished(outcome, path); }, Qt::QueuedConnection);
    });
    m_saveThread->start();
}

void ShareWindow::saveFinished(const RenderOutcome &outcome, const QString &path)
{
    m_saveThread->wait();
    delete m_saveThread;
    m_saveThread = nullptr;
    m_cancel->setEnabled(false);
    m_save->setEnabled(m_plan != nullptr);
    if (outcome.stopped) {
        m_progress->setValue(0);
        showResult(tr("Cancelled: nothing was written."));
    } else if (!outcome.error.isEmpty()) {
        m_progress->setValue(0);
        showError(outcome.error);
    } else {
        m_progress->setValue(m_progress->maximum());
        m_savedPath = QFileInfo(path).absoluteFilePath();
        showResult(tr("%1, %2 bytes").arg(QDir::toNativeSeparators(m_savedPath), bytesText(outcome.bytes)));
        m_show->setEnabled(true);
        m_copy->setEnabled(true);
    }
    Q_EMIT saveEnded();
}

void ShareWindow::cancel()
{
    m_saveStop = true;
}

void ShareWindow::closeEvent(QCloseEvent *event)
{
    // Closing while saving cancels: the thread ends before the window
    // does, and its file with it.
    m_saveStop = true;
    ++m_countGeneration;
    if (m_saveThread)
        m_saveThread->wait();
    if (m_countThread)
        m_countThread->wait();
    QMainWindow::closeEvent(event);
}

void ShareWindow::showInFolder()
{
    if (m_savedPath.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(m_savedPath).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    // No file manager on the bus: the folder itself, as the desktop opens it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_savedPath).absolutePath())))
        showError(tr("No file manager could show %1.").arg(QDir::toNativeSeparators(m_savedPath)));
}

void ShareWindow::copy()
{
    if (m_savedPath.isEmpty())
        return;
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(m_savedPath)});
    const QString suffix = QFileInfo(m_savedPath).suffix().toLower();
    if (suffix == QLatin1String("png") || suffix == QLatin1String("gif")) {
        QFile file(m_savedPath);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            mime->setData(QStringLiteral("image/%1").arg(suffix), bytes);
            const QImage image = QImage::fromData(bytes);
            if (!image.isNull() && suffix == QLatin1String("gif"))
                mime->setImageData(image); // also as PNG, which more programs paste
        }
    }
    QGuiApplication::clipboard()->setMimeData(mime);
}

// What is made: the format, the frame, its frame length and how the
// budget is kept; once `counted`, the frame length and the video quality
// the budget chose.
void ShareWindow::showDetail(const RenderOutcome *counted)
{
    const QSize frame = m_plan->written();
    QString text = tr("%1, %2×%3").arg(m_plan->formatName()).arg(frame.width()).arg(frame.height());
    const bool budget = m_plan->budget() > 0;
    const int frameMs = counted ? counted->frameMs : m_plan->frameMs();
    if (m_plan->video() && budget && counted)
        text = (counted->quality > m_plan->quality() ? tr("%1, frames of %2 ms, CRF %3 to fit")
                                                     : tr("%1, frames of %2 ms, CRF %3"))
                   .arg(text)
                   .arg(frameMs)
                   .arg(QLocale().toString(counted->quality));
    else if (m_plan->video())
        text = budget ? tr("%1, frames of %2 ms, the bit rate chosen to fit").arg(text).arg(frameMs)
                      : tr("%1, frames of %2 ms").arg(text).arg(frameMs);
    else if (!m_plan->still() && m_plan->frames().size() > 1 && budget && !counted)
        text = tr("%1, frames of %2 ms or longer to fit").arg(text).arg(frameMs);
    else if (!m_plan->still() && m_plan->frames().size() > 1)
        text = (frameMs > m_plan->frameMs() ? tr("%1, frames of %2 ms to fit") : tr("%1, frames of %2 ms"))
                   .arg(text)
                   .arg(frameMs);
    m_detail->setText(text);
    m_detail->setAccessibleDescription(text);
}

// A label's text is also its description, which is what a screen reader
// reads of it beside its name.
void ShareWindow::showSize(const QString &text)
{
    m_size->setText(text);
    m_size->setAccessibleDescription(text);
}

void ShareWindow::showResult(const QString &text)
{
    m_result->setText(text);
    m_result->setAccessibleDescription(text);
}

void ShareWindow::showError(const QString &message)
{
    // One box at a time, the renderer's reason in it; the window goes on
    // behind it.
    if (m_errorBox)
        m_errorBox->close();
    m_errorBox = new QMessageBox(QMessageBox::Warning, tr("Share"), message, QMessageBox::Ok, this);
    m_errorBox->setObjectName(QStringLiteral("error"));
    m_errorBox->setAttribute(Qt::WA_DeleteOnClose);
    m_errorBox->open();
}
