import { gsap } from './lib/tween.mjs';

class Graphic extends HTMLElement {
  async load(params) {
    this.innerHTML = `<style>
      .l3rd { position: absolute; left: 5vw; top: 70vh; width: 80vw; height: 20vh;
              background: rgb(200, 0, 0); color: white; font: 10vh sans-serif; line-height: 20vh;
              padding-left: 20vw; box-sizing: border-box; overflow: hidden; white-space: nowrap; }
    </style><div class="l3rd"></div>`;
    this.bar = this.querySelector('.l3rd');
    this.bar.textContent = (params.data && params.data.name) || '';
    gsap.set(this.bar, { opacity: 0, x: -40 });
    return { statusCode: 200 };
  }

  async dispose() {
    this.innerHTML = '';
  }

  async updateAction(params) {
    this.bar.textContent = (params.data && params.data.name) || '';
  }

  async playAction(params) {
    await gsap.to(this.bar, { duration: params.skipAnimation ? 0 : 0.4, opacity: 1, x: 0 });
    console.log('qv-msg l3rd-tween played');
  }

  async stopAction(params) {
    await gsap.to(this.bar, { duration: params.skipAnimation ? 0 : 0.4, opacity: 0, x: -40, ease: 'power2.in' });
    console.log('qv-msg l3rd-tween stopped');
  }

  async customAction() {}
}

export default Graphic;
