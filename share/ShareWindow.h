#pragma once

#include "RenderAdapter.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>

class PreviewView;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QThread;

// risuem-share's window: a recording, where it goes and how it looks,
// its size before it is written, and the file.
class ShareWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ShareWindow(QWidget *parent = nullptr);
    ~ShareWindow() override;

    // Opens a recording; a failure is said in the window's error box.
    bool openRecording(const QString &path);
    // Saves to `path` in the background, as Save… does once a name is chosen.
    void saveTo(const QString &path);

    // What the tests read back.
    const ShareChoice &choice() const { return m_choice; }
    const QString &savedPath() const { return m_savedPath; }
    PreviewView *preview() const { return m_preview; }
    bool counting() const { return m_countThread != nullptr; }
    bool saving() const { return m_saveThread != nullptr; }
    // Shows frame `index` of the preview (paused).
    void showFrame(int index);
    int frameCount() const;
    // The tick whose picture frame `index` shows.
    std::int64_t frameTick(int index) const;

Q_SIGNALS:
    void sizeShown();
    // An estimate shown while the exact count goes on.
    void sizeEstimated();
    void saveEnded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    void retranslate();
    void restoreChoices();
    void keepChoices() const;
    void choicesChanged();
    void replan();
    void startCount();
    void spawnCount();
    void estimateEnded(int generation, const RenderOutcome &outcome);
    void countEnded(int generation, const RenderOutcome &outcome);
    void saveFinished(const RenderOutcome &outcome, const QString &path);
    void showError(const QString &message);
    void showSize(const QString &text);
    void showDetail(const RenderOutcome *counted = nullptr);
    void showResult(const QString &text);
    void playPause();
    void nextFrame();
    void chooseColour();
    void chooseBackground();
    void open();
    void save();
    void cancel();
    void showInFolder();
    void copy();
    QString folder() const;

    ShareChoice m_choice;
    QString m_backgroundColour = QStringLiteral("#ffffff");
    std::unique_ptr<LoadedRecording> m_recording = std::make_unique<LoadedRecording>();
    std::unique_ptr<PlannedShare> m_plan;
    QString m_planError;

    PreviewView *m_preview = nullptr;
    QPushButton *m_open = nullptr, *m_play = nullptr, *m_colour = nullptr, *m_save = nullptr, *m_cancel = nullptr,
                *m_show = nullptr, *m_copy = nullptr;
    QSlider *m_scrub = nullptr;
    QListWidget *m_places = nullptr;
    QComboBox *m_format = nullptr, *m_background = nullptr, *m_frame = nullptr;
    QSpinBox *m_dotSize = nullptr, *m_from = nullptr, *m_to = nullptr, *m_scale = nullptr;
    QDoubleSpinBox *m_speedup = nullptr, *m_length = nullptr;
    QLabel *m_size = nullptr, *m_detail = nullptr, *m_result = nullptr, *m_recordingLabel = nullptr, *m_moment = nullptr;
    QLabel *m_formatLabel = nullptr, *m_colourLabel = nullptr, *m_backgroundLabel = nullptr, *m_dotSizeLabel = nullptr,
           *m_speedupLabel = nullptr, *m_lengthLabel = nullptr, *m_fromLabel = nullptr, *m_toLabel = nullptr,
           *m_frameLabel = nullptr, *m_scaleLabel = nullptr, *m_placesLabel = nullptr;
    QProgressBar *m_busy = nullptr, *m_progress = nullptr;

    QTimer m_playTimer;
    int m_frameIndex = 0;
    bool m_playing = true;
    bool m_restoring = false;

    QThread *m_countThread = nullptr;
    std::atomic<int> m_countGeneration{0};
    bool m_countPending = false;
    QThread *m_saveThread = nullptr;
    std::atomic<bool> m_saveStop{false};
    QString m_savedPath;
    QPointer<QMessageBox> m_errorBox;
};
