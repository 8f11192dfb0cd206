<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>ShareWindow</name>
    <message>
        <location filename="../ShareWindow.cpp" line="238"/>
        <source>Share a replay</source>
        <translation>Поделиться воспроизведением</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="239"/>
        <source>Share %1</source>
        <translation>Поделиться %1</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="245"/>
        <source>&amp;Open…</source>
        <translation>&amp;Открыть…</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="245"/>
        <source>Open…</source>
        <translation>Открыть…</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="246"/>
        <source>&amp;Pause</source>
        <translation>&amp;Пауза</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="246"/>
        <source>&amp;Play</source>
        <translation>&amp;Воспроизвести</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="246"/>
        <source>Pause</source>
        <translation>Пауза</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="246"/>
        <source>Play</source>
        <translation>Воспроизвести</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="247"/>
        <source>Moment</source>
        <translation>Момент</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="248"/>
        <source>Preview</source>
        <translation>Просмотр</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="249"/>
        <source>The replay as it will be written</source>
        <translation>Воспроизведение, каким оно будет записано</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="250"/>
        <source>P&amp;lace</source>
        <translation>&amp;Место</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="251"/>
        <source>Place</source>
        <translation>Место</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="254"/>
        <source>Web page</source>
        <translation>Веб-страница</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="258"/>
        <source>File…</source>
        <translation>Файл…</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="259"/>
        <source>&amp;Format</source>
        <translation>&amp;Формат</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="260"/>
        <source>Format</source>
        <translation>Формат</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="262"/>
        <source>Colour</source>
        <translation>Цвет</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="264"/>
        <source>&amp;Background</source>
        <translation>Фо&amp;н</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="265"/>
        <location filename="../ShareWindow.cpp" line="561"/>
        <source>Background</source>
        <translation>Фон</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="266"/>
        <source>White</source>
        <translation>Белый</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="267"/>
        <source>Colour…</source>
        <translation>Цвет…</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="268"/>
        <source>Transparent</source>
        <translation>Прозрачный</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="269"/>
        <source>&amp;Dot size</source>
        <translation>&amp;Размер точки</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="270"/>
        <source>Dot size</source>
        <translation>Размер точки</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="272"/>
        <source>Speed-up</source>
        <translation>Ускорение</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="275"/>
        <source>Length</source>
        <translation>Длительность</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="276"/>
        <source>as drawn</source>
        <translation>как нарисовано</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="277"/>
        <source> s</source>
        <translation> с</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="278"/>
        <source>F&amp;rom</source>
        <translation>На&amp;чало</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="279"/>
        <source>From</source>
        <translation>Начало</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="280"/>
        <source>&amp;To</source>
        <translation>&amp;Конец</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="281"/>
        <source>To</source>
        <translation>Конец</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="282"/>
        <source>Fra&amp;me</source>
        <translation>К&amp;адр</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="283"/>
        <source>Frame</source>
        <translation>Кадр</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="284"/>
        <source>None</source>
        <translation>Нет</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="285"/>
        <source>Sc&amp;ale</source>
        <translation>Мас&amp;штаб</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="286"/>
        <source>Scale</source>
        <translation>Масштаб</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="287"/>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="288"/>
        <source>Details</source>
        <translation>Подробности</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="289"/>
        <source>Counting</source>
        <translation>Подсчёт</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="290"/>
        <source>&amp;Save…</source>
        <translation>Со&amp;хранить…</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="290"/>
        <source>Save…</source>
        <translation>Сохранить…</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="291"/>
        <source>&amp;Cancel</source>
        <translation>Отм&amp;ена</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="291"/>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="292"/>
        <source>Progress</source>
        <translation>Ход записи</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="261"/>
        <source>Colo&amp;ur</source>
        <translation>&amp;Цвет</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="271"/>
        <source>Sp&amp;eed-up</source>
        <translation>&amp;Ускорение</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="274"/>
        <source>Len&amp;gth</source>
        <translation>&amp;Длительность</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="293"/>
        <source>Show in folder</source>
        <translation>Показать в папке</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="293"/>
        <source>Show &amp;in folder</source>
        <translation>Пока&amp;зать в папке</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="294"/>
        <source>Cop&amp;y</source>
        <translation>Коп&amp;ировать</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="294"/>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="295"/>
        <source>Saved</source>
        <translation>Сохранено</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="380"/>
        <source>Open a recording to share it.</source>
        <translation>Откройте запись, чтобы поделиться ею.</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="428"/>
        <source>%1 s</source>
        <translation>%1 с</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="452"/>
        <source>Counting…</source>
        <translation>Подсчёт…</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="495"/>
        <source>over %1: %2</source>
        <translation>больше %1: %2</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="497"/>
        <source>%1 bytes, fits %2</source>
        <translation>%1 байт, помещается в %2</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="497"/>
        <source>%1 bytes, over %2</source>
        <translation>%1 байт, больше %2</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="500"/>
        <source>%1 bytes</source>
        <translation>%1 байт</translation>
    </message>
    <message>
        <source>about %1 bytes, fits %2</source>
        <translation>около %1 байт, помещается в %2</translation>
    </message>
    <message>
        <source>about %1 bytes, over %2</source>
        <translation>около %1 байт, больше %2</translation>
    </message>
    <message>
        <source>about %1 bytes</source>
        <translation>около %1 байт</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="526"/>
        <source>Open a recording</source>
        <translation>Открыть запись</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="527"/>
        <source>Recordings (*.txt);;All files (*)</source>
        <translation>Записи (*.txt);;Все файлы (*)</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="550"/>
        <source>Playback colour</source>
        <translation>Цвет воспроизведения</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="573"/>
        <source>Save the share</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="576"/>
        <source>%1 files (*.%2)</source>
        <translation>Файлы %1 (*.%2)</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="628"/>
        <source>Cancelled: nothing was written.</source>
        <translation>Отменено: ничего не записано.</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="635"/>
        <source>%1, %2 bytes</source>
        <translation>%1, %2 байт</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="673"/>
        <source>No file manager could show %1.</source>
        <translation>Ни один файловый менеджер не смог показать %1.</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="701"/>
        <source>%1, %2×%3</source>
        <translation>%1, %2×%3</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="703"/>
        <source>%1, frames of %2 ms, the bit rate chosen to fit</source>
        <translation>%1, кадры по %2 мс, битрейт подобран под размер</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="704"/>
        <location filename="../ShareWindow.cpp" line="707"/>
        <source>%1, frames of %2 ms</source>
        <translation>%1, кадры по %2 мс</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="706"/>
        <source>%1, frames of %2 ms or longer to fit</source>
        <translation>%1, кадры по %2 мс или длиннее, чтобы поместиться</translation>
    </message>
    <message>
        <source>%1, frames of %2 ms, CRF %3 to fit</source>
        <translation>%1, кадры по %2 мс, CRF %3, чтобы поместиться</translation>
    </message>
    <message>
        <source>%1, frames of %2 ms, CRF %3</source>
        <translation>%1, кадры по %2 мс, CRF %3</translation>
    </message>
    <message>
        <source>%1, frames of %2 ms to fit</source>
        <translation>%1, кадры по %2 мс, чтобы поместиться</translation>
    </message>
    <message>
        <location filename="../ShareWindow.cpp" line="732"/>
        <source>Share</source>
        <translation>Поделиться</translation>
    </message>
</context>
</TS>
