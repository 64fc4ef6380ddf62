#include <QPainter>
#include <QtTest>

#include "ui/brand_icons.h"

using namespace menu;

class TestBrandIcons : public QObject {
  Q_OBJECT

  // The end points of the path's elements, in order (curve data skipped).
  static QList<QPointF> ends(const QPainterPath& path) {
    QList<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
      const auto e = path.elementAt(i);
      if (e.type == QPainterPath::CurveToElement) {
        i += 2;
        const auto end = path.elementAt(i);
        points.append(QPointF(end.x, end.y));
      } else {
        points.append(QPointF(e.x, e.y));
      }
    }
    return points;
  }

  static bool near(QPointF a, QPointF b) { return qAbs(a.x() - b.x()) < 1e-9 && qAbs(a.y() - b.y()) < 1e-9; }

 private slots:
  void designSquareAtSixteen() {
    const QList<QPointF> points = ends(gitHubMarkPath(QRectF(0, 0, 16, 16)));
    QVERIFY(points.size() >= 26);
    QVERIFY(near(points[0], {8, 0.2}));
    QVERIFY(near(points[1], {0.6, 7.6}));
    QVERIFY(near(points[2], {5.6, 14.6}));
    QVERIFY(near(points[4], {6.1, 12.9}));
    QVERIFY(near(points[15], {8.0, 3.5}));
    QVERIFY(near(points[22], {9.9, 14.2}));
    QVERIFY(near(points[25], {8.0, 0.2}));
    QVERIFY(points.contains(QPointF(4.9, 2.8)) && points.contains(QPointF(11.1, 2.8)));  // the ears
    QCOMPARE(gitHubMarkPath(QRectF(0, 0, 16, 16)).fillRule(), Qt::WindingFill);
  }

  void scaledToTheShorterSideAndCentred() {
    const QList<QPointF> wide = ends(gitHubMarkPath(QRectF(0, 0, 32, 16)));
    QVERIFY(near(wide[0], {16, 0.2}));
    QVERIFY(near(wide[1], {8.6, 7.6}));
    const QList<QPointF> big = ends(gitHubMarkPath(QRectF(10, 10, 32, 32)));
    QVERIFY(near(big[1], {10 + 1.2, 10 + 15.2}));
    for (const QPointF& p : ends(gitHubMarkPath(QRectF(0, 0, 0, 0)))) QVERIFY(near(p, {0, 0}));
    for (const QPointF& p : ends(gitHubMarkPath(QRectF(0, 0, 40, 0)))) QVERIFY(near(p, {20, 0}));
  }

  void theCatIsAHole() {
    QImage image(160, 160, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillPath(gitHubMarkPath(QRectF(0, 0, 160, 160)), Qt::black);
    painter.end();
    QCOMPARE(qAlpha(image.pixel(80, 10)), 255);   // the ring above the head
    QCOMPARE(qAlpha(image.pixel(20, 76)), 255);   // the ring at the left
    QCOMPARE(qAlpha(image.pixel(80, 70)), 0);     // inside the head
    QCOMPARE(qAlpha(image.pixel(80, 120)), 0);    // the body
    QCOMPARE(qAlpha(image.pixel(2, 2)), 0);       // outside the disc
  }

  void uploadIconIsEighteenSquare() {
    const QIcon icon = gitHubUploadIcon(Qt::gray, Qt::black);
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(QSize(18, 18)).toImage();
    QCOMPARE(image.size(), QSize(18, 18));
    QCOMPARE(QColor(image.pixel(9, 7)).value() < 80, true);  // the arrow over the centre
  }

  void trayIconComesInEveryBarSize() {
    const QIcon icon = barChartIcon(QColor("#e8eaed"));
    for (int pixels : {22, 44, 64}) {
      QVERIFY2(icon.availableSizes().contains(QSize(pixels, pixels)), qPrintable(QString::number(pixels)));
      const QImage image = icon.pixmap(QSize(pixels, pixels), 1.0).toImage();
      QCOMPARE(image.size(), QSize(pixels, pixels));
      // The tallest bar, drawn at that size, not scaled up from a smaller one.
      const QColor bar = image.pixelColor(int(11.5 * pixels / 22), int(12 * pixels / 22));
      QCOMPARE(bar.name(), QString("#e8eaed"));
    }
  }
};

QTEST_MAIN(TestBrandIcons)
#include "tst_brand_icons.moc"
