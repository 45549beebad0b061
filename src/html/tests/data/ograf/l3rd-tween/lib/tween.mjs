// A small tween library in the manner of GSAP: gsap.to / gsap.set on opacity and x, seconds for
// durations, named eases, and tweens that can be awaited.
const eases = {
  none: (t) => t,
  'power2.out': (t) => 1 - (1 - t) * (1 - t),
  'power2.in': (t) => t * t,
};

function read(el) {
  if (!el.__tween) el.__tween = { opacity: Number(getComputedStyle(el).opacity), x: 0 };
  return el.__tween;
}

function write(el, v) {
  el.style.opacity = String(v.opacity);
  el.style.transform = `translateX(${v.x}px)`;
}

class Tween {
  constructor(el, vars) {
    const from = { ...read(el) };
    const to = { ...from };
    for (const key of ['opacity', 'x']) if (key in vars) to[key] = vars[key];
    const ease = eases[vars.ease || 'power2.out'] || eases.none;
    const ms = (vars.duration ?? 0.5) * 1000;
    this.done = new Promise((resolve) => {
      let start = null;
      const step = (now) => {
        if (start === null) start = now;
        const t = ms > 0 ? Math.min(1, (now - start) / ms) : 1;
        const k = ease(t);
        const v = el.__tween;
        for (const key of Object.keys(to)) v[key] = from[key] + (to[key] - from[key]) * k;
        write(el, v);
        if (t < 1) {
          requestAnimationFrame(step);
        } else {
          if (vars.onComplete) vars.onComplete();
          resolve();
        }
      };
      requestAnimationFrame(step);
    });
  }
  then(resolve, reject) {
    return this.done.then(resolve, reject);
  }
}

export const gsap = {
  to: (el, vars) => new Tween(el, vars),
  set: (el, vars) => {
    Object.assign(read(el), vars);
    write(el, el.__tween);
  },
};
export default gsap;
