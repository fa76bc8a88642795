#pragma once
// A straight line through the latest measurements, by least squares: how
// the decoder follows the column lattice (glyph start against column) and
// the tone offset (offset against time) as the sender's clock and the
// reply's pitch drift.
#include <cstddef>
#include <deque>

namespace receive {

class LineFit {
 public:
  explicit LineFit(size_t keep) : keep_(keep) {}
  void add(double x, double y) {
    points_.push_back({x, y});
    if (points_.size() > keep_) points_.pop_front();
  }
  size_t size() const { return points_.size(); }
  // x from the first kept point to the last.
  double span() const { return points_.empty() ? 0.0 : points_.back().x - points_.front().x; }
  // The line's slope, and its value at x; with a slope given, only the
  // level is fitted (for too few points or too short a span).
  double slope() const {
    double mx = 0.0, my = 0.0;
    means(mx, my);
    double sxx = 0.0, sxy = 0.0;
    for (const Point& p : points_) {
      sxx += (p.x - mx) * (p.x - mx);
      sxy += (p.x - mx) * (p.y - my);
    }
    return sxx > 0.0 ? sxy / sxx : 0.0;
  }
  double at(double x, double slope) const {
    double mx = 0.0, my = 0.0;
    means(mx, my);
    return my + slope * (x - mx);
  }

 private:
  struct Point {
    double x, y;
  };
  void means(double& mx, double& my) const {
    for (const Point& p : points_) {
      mx += p.x;
      my += p.y;
    }
    if (!points_.empty()) {
      mx /= static_cast<double>(points_.size());
      my /= static_cast<double>(points_.size());
    }
  }
  size_t keep_;
  std::deque<Point> points_;
};

}  // namespace receive
