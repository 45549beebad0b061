// A centred title and subtitle that fade in on play and out on stop.
export default class Title extends HTMLElement {
  connectedCallback() {
    this.innerHTML = `
      <div class="box" style="position:absolute;left:0;right:0;top:38%;text-align:center;
           font-family:Inter,sans-serif;color:#fff;opacity:0;transition:opacity .4s;
           text-shadow:0 0.3vh 1vh rgba(0,0,0,.6)">
        <div class="title" style="font-weight:700;font-size:8vh"></div>
        <div class="subtitle" style="font-weight:500;font-size:4vh;margin-top:1vh"></div>
      </div>`;
  }
  show(data) {
    this.querySelector('.title').textContent = data.title ?? '';
    this.querySelector('.subtitle').textContent = data.subtitle ?? '';
  }
  async load(params) {
    this.data = params.data ?? {};
    this.show(this.data);
    return { statusCode: 200 };
  }
  async dispose() { this.innerHTML = ''; return { statusCode: 200 }; }
  async updateAction(params) {
    this.data = { ...this.data, ...(params.data ?? {}) };
    this.show(this.data);
    return { statusCode: 200 };
  }
  async playAction() {
    this.querySelector('.box').style.opacity = 1;
    return { statusCode: 200, currentStep: 0 };
  }
  async stopAction() {
    this.querySelector('.box').style.opacity = 0;
    return { statusCode: 200 };
  }
  async customAction() { return { statusCode: 200 }; }
}
