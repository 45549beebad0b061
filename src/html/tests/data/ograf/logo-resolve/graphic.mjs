// The style sheet is read before the module finishes evaluating; the picture is loaded by URL.
const styleUrl = import.meta.resolve('./style.css');
const css = await (await fetch(styleUrl)).text();

class Graphic extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({ mode: 'open' });
  }

  async load(params) {
    const style = document.createElement('style');
    style.textContent = css;
    this.bar = document.createElement('img');
    this.bar.className = 'bar';
    this.bar.src = import.meta.resolve('./assets/bar.svg');
    await this.bar.decode();
    this.shadowRoot.append(style, this.bar);
    console.log('qv-msg logo-resolve loaded ' + new URL(this.bar.src).pathname);
    return { statusCode: 200 };
  }

  async dispose() {
    this.shadowRoot.innerHTML = '';
  }

  async updateAction() {}

  async playAction() {
    this.bar.classList.add('in');
    console.log('qv-msg logo-resolve played');
  }

  async stopAction() {
    this.bar.classList.remove('in');
    console.log('qv-msg logo-resolve stopped');
  }

  async customAction() {}
}

export default Graphic;
