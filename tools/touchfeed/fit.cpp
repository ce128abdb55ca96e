#include "fit.h"

#include <algorithm>
#include <cmath>

static const long long DIVISOR = 65536;

static bool solve3(double a[3][3], const double b[3], double out[3]);

int median(std::vector<int> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool fitaffine(const std::vector<Sample> &samples, Mapping *m)
{
    if (samples.size() < 3)
        return false;
    // The normal equations of x = a X + b Y + c (and y likewise) over the samples, with
    // the readings taken about their mean so that large raw values lose no precision.
    double mx = 0, my = 0;
    for (const Sample &s : samples) {
        mx += s.rawx;
        my += s.rawy;
    }
    mx /= (double)samples.size();
    my /= (double)samples.size();
    double n[3][3] = {{0}}, bx[3] = {0}, by[3] = {0};
    for (const Sample &s : samples) {
        const double v[3] = {s.rawx - mx, s.rawy - my, 1.0};
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++)
                n[i][j] += v[i] * v[j];
            bx[i] += v[i] * s.x;
            by[i] += v[i] * s.y;
        }
    }
    double cx[3], cy[3], copy[3][3];
    std::copy(&n[0][0], &n[0][0] + 9, &copy[0][0]);
    if (!solve3(n, bx, cx) || !solve3(copy, by, cy))
        return false;
    // Back from the mean: c' = c - a mx - b my. A half added, as the readers truncate.
    const double d = (double)DIVISOR;
    double coef[6] = {cx[0], cx[1], cx[2] - cx[0] * mx - cx[1] * my + 0.5,
                      cy[0], cy[1], cy[2] - cy[0] * mx - cy[1] * my + 0.5};
    for (int i = 0; i < 6; i++) {
        double v = std::round(coef[i] * d);
        if (!std::isfinite(v) || std::fabs(v) > 2e9)
            return false;
        m->coef[i] = (long long)v;
    }
    m->coef[6] = DIVISOR;
    m->calibrated = true;
    m->calwidth = m->calheight = 0;
    return true;
}

double fiterror(const Mapping &m, const Sample &s)
{
    const long long *c = m.coef;
    double x = (double)(c[0] * s.rawx + c[1] * s.rawy + c[2]) / (double)c[6];
    double y = (double)(c[3] * s.rawx + c[4] * s.rawy + c[5]) / (double)c[6];
    // The reader truncates: the pixel's centre is half a pixel on.
    return std::hypot(x - 0.5 - s.x, y - 0.5 - s.y);
}

bool sensiblepress(const std::vector<Sample> &taken, const Sample &next, double tolerance)
{
    if (taken.size() >= 3) {
        Mapping m;
        return fitaffine(taken, &m) && fiterror(m, next) <= tolerance;
    }
    for (const Sample &s : taken) {
        double apart = std::hypot(s.x - next.x, s.y - next.y);
        if (apart > tolerance && s.rawx == next.rawx && s.rawy == next.rawy)
            return false;
    }
    return true;
}

// Gaussian elimination with partial pivoting; false for a singular system.
static bool solve3(double a[3][3], const double b[3], double out[3])
{
    double r[3] = {b[0], b[1], b[2]};
    for (int col = 0; col < 3; col++) {
        int pivot = col;
        for (int i = col + 1; i < 3; i++)
            if (std::fabs(a[i][col]) > std::fabs(a[pivot][col]))
                pivot = i;
        if (std::fabs(a[pivot][col]) < 1e-9)
            return false;
        std::swap(a[pivot], a[col]);
        std::swap(r[pivot], r[col]);
        for (int i = col + 1; i < 3; i++) {
            double f = a[i][col] / a[col][col];
            for (int j = col; j < 3; j++)
                a[i][j] -= f * a[col][j];
            r[i] -= f * r[col];
        }
    }
    for (int i = 2; i >= 0; i--) {
        double s = r[i];
        for (int j = i + 1; j < 3; j++)
            s -= a[i][j] * out[j];
        out[i] = s / a[i][i];
    }
    return true;
}
