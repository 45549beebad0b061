class Graphic extends HTMLElement {
  connectedCallback() {
    this.innerHTML = `<style>
      .strap { position: absolute; left: 5vw; top: 70vh; width: 80vw; height: 20vh; display: none;
               background: rgb(0, 0, 200); color: rgb(255, 255, 255); font: bold 10vh sans-serif;
               line-height: 20vh; padding-left: 20vw; box-sizing: border-box; overflow: hidden;
               white-space: nowrap; }
      .strap.in { display: block; }
    </style><div class="strap"><span class="name"></span></div>`;
    this.strap = this.querySelector('.strap');
    this.name = this.querySelector('.name');
  }

  async load(params) {
    this.render(params.data);
    return { statusCode: 200 };
  }

  async dispose() {
    this.innerHTML = '';
  }

  render(data) {
    this.name.textContent = (data && data.name) || '';
  }

  async updateAction(params) {
    this.render(params.data);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    console.log('qv-msg name-update updated ' + this.name.textContent);
    return { statusCode: 200 };
  }

  async playAction() {
    this.strap.classList.add('in');
    console.log('qv-msg name-update played');
    return { statusCode: 200, currentStep: 1 };
  }

  async stopAction() {
    this.strap.classList.remove('in');
    console.log('qv-msg name-update stopped');
    return { statusCode: 200 };
  }

  async customAction() {
    return { statusCode: 404, statusMessage: 'no custom actions' };
  }
}

export default Graphic;
