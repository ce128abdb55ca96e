/*
 * Builds a pen from single input events by keeping a TouchState up to date and judging it only at
 * the end of a frame. takeevent sends key and absolute events to takekey and takeabs, and at
 * SYN_REPORT asks pendown, which hands multi-touch on to followcontact. The last reading is kept
 * in the state, so that liftpen can give it with the pen-up. Nothing here asks the device: the
 * need for that goes back to the caller through resync.
 */
#include "events.h"

static void takekey(TouchState *s, int code, int value);
static void takeabs(TouchState *s, int code, int value);
static bool pendown(TouchState *s, int *x, int *y);
static bool followcontact(TouchState *s, int *x, int *y);

int pressurethreshold(const TouchState &s)
{
    // For a range of 0 to 255 this is 0 + 255 / 16 = 15; pendown wants more than that, so 16 is
    // the first pressure that counts.
    return s.pressure.min + (s.pressure.max - s.pressure.min) / 16;
}

Report takeevent(TouchState *s, const struct input_event &e, int *x, int *y, bool *resync)
{
    if (e.type == EV_SYN && e.code == SYN_DROPPED) {
        s->dropping = true;
        return REPORT_NONE;
    }
    if (e.type == EV_SYN && e.code == SYN_REPORT) {
        if (s->dropping) {
            s->dropping = false;
            *resync = true;
        }
        int rx = 0, ry = 0;
        bool down = pendown(s, &rx, &ry);
        // Cleared only after pendown has looked: a contact can be taken up in the frame in which
        // it touched, and no later.
        for (Contact &c : s->contacts)
            c.fresh = false;
        if (down) {
            s->down = true;
            s->lastx = *x = rx;
            s->lasty = *y = ry;
            return REPORT_DOWN;
        }
        return liftpen(s, x, y);
    }
    if (s->dropping)
        return REPORT_NONE;
    if (e.type == EV_KEY)
        takekey(s, e.code, e.value);
    else if (e.type == EV_ABS)
        takeabs(s, e.code, e.value);
    return REPORT_NONE;
}

Report liftpen(TouchState *s, int *x, int *y)
{
    if (!s->down)
        return REPORT_NONE;
    s->down = false;
    *x = s->lastx;
    *y = s->lasty;
    return REPORT_UP;
}

static void takekey(TouchState *s, int code, int value)
{
    if (code != BTN_TOUCH && code != BTN_LEFT)
        return;
    // From here on pendown goes by the key and no longer takes pressure alone for a touch.
    s->haskey = true;
    s->key = value != 0;
}

static void takeabs(TouchState *s, int code, int value)
{
    switch (code) {
    case ABS_X: s->x = value; return;
    case ABS_Y: s->y = value; return;
    case ABS_PRESSURE: s->p = value; return;
    case ABS_MT_SLOT:
        s->mt = true;
        s->slot = value;
        return;
    default: break;
    }
    if (code != ABS_MT_TRACKING_ID && code != ABS_MT_POSITION_X && code != ABS_MT_POSITION_Y)
        return;
    s->mt = true;
    if (s->slot < 0 || s->slot >= MAX_SLOTS)
        return;
    Contact &c = s->contacts[s->slot];
    if (code == ABS_MT_POSITION_X) {
        c.x = value;
    } else if (code == ABS_MT_POSITION_Y) {
        c.y = value;
    } else {
        // A new id in a slot whose contact did not lift is a new contact as well.
        if (value >= 0 && value != c.id)
            c.fresh = true;
        // Compared before the id is overwritten. If the contact followed has id 7, a value of -1
        // ends the following, and the next SYN_REPORT gives REPORT_UP.
        if (s->slot == s->followed && value != c.id)
            s->followed = -1;
        c.id = value;
    }
}

static bool pendown(TouchState *s, int *x, int *y)
{
    if (s->mt)
        return followcontact(s, x, y);
    bool down = s->haskey ? s->key : s->haspressure;
    if (down && s->haspressure && s->p <= pressurethreshold(*s))
        down = false;
    *x = s->x;
    *y = s->y;
    return down;
}

static bool followcontact(TouchState *s, int *x, int *y)
{
    if (s->followed < 0) {
        // The pen must have been seen up between two contacts followed.
        if (s->down)
            return false;
        for (int i = 0; i < MAX_SLOTS; i++)
            if (s->contacts[i].fresh && s->contacts[i].id >= 0) {
                s->followed = i;
                break;
            }
        if (s->followed < 0)
            return false;
    }
    const Contact &c = s->contacts[s->followed];
    *x = c.x;
    *y = c.y;
    return true;
}
