// The web console: one self-contained page (style and script inline, nothing fetched from
// elsewhere) that speaks only the public control API. Every text that comes from the server
// goes into the document as text (textContent), never as markup.
#include "console_page.hpp"

namespace qv::api::http {

const std::string_view console_page_text = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,viewport-fit=cover">
<meta name="theme-color" content="#0e0e12">
<title>Varek Switcher Control</title>
<style>
:root{--bg:#0e0e12;--panel:#17171c;--btn:#2a2a32;--hover:#34343e;--line:#2c2c34;--text:#e7e7ec;--dim:#9393a0;--pgm:#e02424;--pvw:#2fb34d;--amber:#f0a020;--blue:#2f6fd8;--purple:#8a4fd8;--bar:#08080b}
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--text);font:14px/1.4 system-ui,sans-serif}
body{padding:calc(40px + env(safe-area-inset-top)) env(safe-area-inset-right) calc(34px + env(safe-area-inset-bottom)) env(safe-area-inset-left)}
button{background:var(--btn);color:var(--text);border:1px solid var(--line);border-radius:4px;padding:6px 10px;font:inherit;cursor:pointer}
button:hover{background:var(--hover)}
button.red{background:var(--pgm);color:#fff}button.green{background:var(--pvw);color:#111}
button.amber{background:var(--amber);color:#111}button.blue{background:var(--blue);color:#fff}
button.purple{background:var(--purple);color:#fff}
select,input[type=number],input[type=text],input[type=password]{background:var(--btn);color:var(--text);border:1px solid var(--line);border-radius:4px;padding:5px}
#titlebar{position:fixed;top:0;left:0;right:0;height:40px;background:var(--bar);display:flex;align-items:center;gap:10px;padding:0 10px;z-index:5}
#mark{width:18px;height:18px;border-radius:3px;background:linear-gradient(90deg,var(--pgm) 50%,var(--pvw) 50%)}
#title{flex:1;text-align:center;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.menu{position:relative}.menu>button{background:none;border:none}
.menu .items{display:none;position:absolute;top:32px;left:0;background:var(--panel);border:1px solid var(--line);border-radius:4px;min-width:170px}
.menu.open .items{display:block}.menu .items button{display:block;width:100%;text-align:left;background:none;border:none}
#statusbar{position:fixed;bottom:0;left:0;right:0;height:34px;background:var(--bar);display:flex;align-items:center;gap:8px;padding:0 8px;z-index:5;overflow:hidden;white-space:nowrap}
.chip{padding:2px 8px;border-radius:10px;background:var(--btn);font-size:12px}
.chip.red{background:var(--pgm);color:#fff}.chip.blue{background:var(--blue);color:#fff}.chip.green{background:var(--pvw);color:#111}
#err{color:var(--pgm);flex:1;overflow:hidden;text-overflow:ellipsis}
#conn.ok{color:var(--pvw)}#conn.bad{color:var(--pgm)}
.monitors{display:grid;grid-template-columns:1fr 1fr;gap:8px;padding:8px}
.monitor{border:3px solid var(--pvw);background:#000;aspect-ratio:16/9;position:relative}
.monitor.pgm{border-color:var(--pgm)}.monitor img{width:100%;height:100%;object-fit:contain;display:block}
.monitor span{position:absolute;left:6px;top:4px;font-size:11px;font-weight:700}
.row{display:flex;flex-wrap:wrap;align-items:center;gap:6px;padding:6px 8px}
.take button{font-size:18px;padding:12px 16px;font-weight:700}
#tbar{flex:1;min-width:160px}
#tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:6px;padding:8px}
@media (max-width:640px){#tiles{grid-template-columns:repeat(auto-fill,minmax(104px,1fr))}}
@media (max-width:760px){#brand{display:none}}
.tile{background:var(--panel);border:3px solid var(--line);cursor:pointer}
.tile img{width:100%;aspect-ratio:16/9;background:#000;display:block;object-fit:contain}
.tile .name{padding:3px 6px;font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.tile.pgm{border-color:var(--pgm)}.tile.pgm .name{background:var(--pgm);color:#fff}
.tile.pvw{border-color:var(--pvw)}.tile.pvw .name{background:var(--pvw);color:#111}
section{background:var(--panel);margin:8px;border-radius:6px}
section>h2{margin:0;padding:8px 10px;font-size:13px;cursor:pointer;user-select:none}
section>h2::before{content:"\25b8  "}section.open>h2::before{content:"\25be  "}
section>.body{display:none;padding:4px 6px 8px}section.open>.body{display:block}
.strip{display:grid;grid-template-columns:120px 60px 1fr 60px 1fr;align-items:center;gap:6px;padding:3px 0}
.meter{height:10px;position:relative;background:linear-gradient(90deg,#2fb34d 0,#2fb34d 70%,#f0a020 70%,#f0a020 88%,#e02424 88%)}
.meter i{position:absolute;right:0;top:0;bottom:0;background:#000}
.dim{color:var(--dim)}.item{display:flex;gap:8px;align-items:center;padding:3px 0;flex-wrap:wrap}
.pad{display:grid;grid-template-columns:repeat(3,48px);gap:4px}
body.readonly .view button,body.readonly .view input{opacity:.45;pointer-events:none}
#login{position:fixed;inset:0;background:var(--bg);z-index:10;display:none;align-items:center;justify-content:center}
#login form{display:flex;flex-direction:column;gap:10px;width:280px}
#login h1{font-size:18px;letter-spacing:2px;margin:0}
#loginMsg.error{color:var(--pgm)}#loginMsg{color:var(--dim)}
#panel{display:none}.pv-top{display:flex;gap:8px;padding:8px}.pv-slots{flex:1;display:grid;gap:8px}
.pv-ctl{width:210px;display:flex;flex-direction:column;gap:6px}
.slot .pic{position:relative;aspect-ratio:16/9;background:#000;max-width:calc(52vh*16/9)}
.slot .pic img{width:100%;height:100%;object-fit:contain;display:block}
.cell{position:absolute;cursor:pointer}.cell:hover{background:rgba(255,255,255,.07);outline:1px solid rgba(255,255,255,.25)}
.pv-take{display:flex;gap:6px}.pv-take .btns{display:flex;flex-direction:column;gap:6px;flex:1}
.pv-tcol{width:56px;display:flex;justify-content:center}
#ptbar{writing-mode:vertical-lr;direction:rtl;height:200px}
.pv-bottom{display:flex;gap:8px;padding:8px}.matrix{flex:1;overflow-x:auto}
.mrow{display:flex;gap:3px;margin-bottom:3px}.mrow .lab{width:70px;position:sticky;left:0;background:var(--panel);z-index:1}
.mrow button{width:46px;padding:6px 0}.mrow button.wide{width:54px}
.mixer{max-width:min(48vw,680px);overflow-x:auto;display:flex;gap:4px}
.pstrip{width:48px;display:flex;flex-direction:column;align-items:center;gap:4px}
.pstrip .mf{display:flex;gap:3px;height:150px}
.vmeter{width:6px;height:150px;background:#000;position:relative;overflow:hidden}
.vmeter i{position:absolute;left:0;right:0;bottom:0;background:linear-gradient(0deg,#2fb34d 0,#2fb34d 70%,#f0a020 70%,#f0a020 90%,#e02424 90%);background-size:100% 150px;background-position:bottom}
.pstrip input[type=range]{writing-mode:vertical-lr;direction:rtl;height:150px;width:20px}
@media (max-width:760px){.pv-top,.pv-bottom{flex-direction:column}.pv-ctl{width:auto}.mixer{max-width:none}#ptbar{height:150px}}
</style>
</head>
<body>
<div id="titlebar">
<div id="mark"></div><b id="brand">Varek Switcher</b>
<div class="menu" id="menuProd"><button>Production</button><div class="items">
<button data-line="save">Save</button><button data-line="record toggle">REC ALL (start / stop)</button></div></div>
<div class="menu" id="menuView"><button>View</button><div class="items">
<button id="viewClassic">Classic</button><button id="viewPanel">Panel</button></div></div>
<div id="title">connecting…</div><span id="who" class="dim"></span>
<button id="logout" class="chip" style="display:none">LOG OUT</button>
</div>

<div id="classic" class="view">
<div class="monitors">
<div class="monitor"><span>PREVIEW</span><img id="pvwImg" alt=""></div>
<div class="monitor pgm"><span>PROGRAMME</span><img id="pgmImg" alt=""></div>
</div>
<div class="row take">
<button data-line="cut">CUT</button><button id="auto" data-line="auto">AUTO</button>
<button data-line="fade">FADE</button><button data-line="morph">MORPH</button>
<button id="ftb" data-line="ftb">FTB</button>
<input id="tbar" type="range" min="0" max="1" step="0.01" value="0" title="T-BAR">
</div>
<div class="row">
<select id="trans"><option value="mix">Mix</option><option value="dip">Dip</option><option value="wipe">Wipe</option><option value="iris">Iris</option><option value="box">Box</option><option value="morph">Morph</option></select>
<input id="frames" type="number" min="1" max="500" value="25"> frames
<button id="tapPvw">TAP → PREVIEW</button><button id="tapPgm">TAP → PROGRAMME</button>
</div>
<div id="tiles"></div>
<section id="sec-supers"><h2>SUPERS</h2><div class="body"><div class="row" id="supers"></div></div></section>
<section id="sec-audio"><h2>AUDIO</h2><div class="body" id="audio"></div></section>
<section id="sec-replay"><h2>REPLAY</h2><div class="body" id="replay"></div></section>
<section id="sec-ptz"><h2>PTZ</h2><div class="body" id="ptz"></div></section>
<section id="sec-scripts"><h2>SCRIPTS</h2><div class="body" id="scripts"></div></section>
<section id="sec-outputs"><h2>OUTPUTS</h2><div class="body" id="outputs"></div></section>
</div>

<div id="panel" class="view">
<div class="pv-top"><div class="pv-slots" id="slots"></div>
<div class="pv-ctl">
<div class="pv-take"><div class="btns"><button data-line="cut">CUT</button><button id="pauto" data-line="auto">AUTO</button><button data-line="fade">FADE</button><button id="pftb" data-line="ftb">FTB</button></div>
<div class="pv-tcol"><input id="ptbar" type="range" min="0" max="1" step="0.01" value="0" title="T-BAR"></div></div>
<div class="row" style="padding:0"><select id="ptrans"><option value="mix">Mix</option><option value="dip">Dip</option><option value="wipe">Wipe</option><option value="iris">Iris</option><option value="box">Box</option><option value="morph">Morph</option></select>
<input id="pframes" type="number" min="1" max="500" value="25" style="width:70px"></div>
<button class="purple" data-line="supers off">ALL SUPERS OFF</button>
</div></div>
<div class="pv-bottom"><div class="matrix" id="matrix"></div><div class="mixer" id="mixer"></div></div>
</div>

<div id="statusbar">
<span class="chip" id="chipRec">● REC 0</span><span class="chip" id="chipStream">● STREAM 0</span>
<span class="chip" id="chipNet">NDI·OMT 0</span>
<button class="chip" id="chipAir" title="The ON AIR light (tap to switch)" data-line="onair toggle">ON AIR</button>
<span class="chip" id="chipFtb">FTB</span><span id="err"></span><span id="conn">connecting…</span>
<span id="format" class="dim"></span><span class="chip" id="sync" style="display:none"></span>
</div>

<div id="login"><form id="loginForm"><h1>VAREK SWITCHER</h1><div id="loginMsg"></div>
<input id="user" type="text" placeholder="User" autocomplete="username">
<input id="pass" type="password" placeholder="Password" autocomplete="current-password">
<button type="submit" class="green">LOG IN</button></form></div>

<script>
"use strict";
const $=id=>document.getElementById(id);
const store={get(k){try{return localStorage.getItem(k)}catch(e){return null}},set(k,v){try{localStorage.setItem(k,v)}catch(e){}}};
function el(tag,cls,text){const e=document.createElement(tag);if(cls)e.className=cls;if(text!==undefined&&text!==null)e.textContent=String(text);return e}
function btn(text,line,cls){const b=el("button",cls||"",text);if(line!==undefined)b.onclick=()=>send(line);return b}
function word(v){const s=String(v);return /[\s"]/.test(s)?'"'+s.replace(/"/g,"")+'"':s}
let ws=null,state=null,tally={program:[],preview:[]},tap=store.get("qv-tap")==="pgm"?"pgm":"pvw",chan="A",readonly=false,view="classic";
const SETUP="Remote access isn’t set up yet: create the first admin on the switcher (Switcher Settings → Access).";
const NEED="access key or login needed";
function showErr(t){$("err").textContent=t||""}
function send(line){if(!ws||ws.readyState!==1){showErr("not connected");return}ws.send(line)}
document.addEventListener("click",e=>{const b=e.target.closest("[data-line]");if(b)send(b.dataset.line)});
const timers={};function later(key,ms,f){clearTimeout(timers[key]);timers[key]=setTimeout(f,ms)}
// menus
document.querySelectorAll(".menu").forEach(m=>{m.firstElementChild.onclick=e=>{e.stopPropagation();const o=m.classList.contains("open");document.querySelectorAll(".menu").forEach(x=>x.classList.remove("open"));if(!o)m.classList.add("open")}});
document.addEventListener("click",()=>document.querySelectorAll(".menu").forEach(x=>x.classList.remove("open")));
$("viewClassic").onclick=()=>setView("classic");$("viewPanel").onclick=()=>setView("panel");
function setView(v){view=v==="panel"?"panel":"classic";store.set("qv-view",view);$("classic").style.display=view==="classic"?"":"none";$("panel").style.display=view==="panel"?"block":"none";
$("viewClassic").textContent=(view==="classic"?"✓ ":"")+"Classic";$("viewPanel").textContent=(view==="panel"?"✓ ":"")+"Panel";refreshAll();renderPanel()}
// sections
const hash=new URLSearchParams(location.hash.slice(1));
const opened=hash.has("open")?hash.get("open").split(",").filter(x=>x):null;
document.querySelectorAll("section").forEach(s=>{const name=s.id.slice(4);let open;
if(opened)open=opened.includes(name);else{const v=store.get("qv-"+s.id);open=v===null?s.id==="sec-supers":v==="1"}
s.classList.toggle("open",open);s.firstElementChild.onclick=()=>{const o=!s.classList.contains("open");s.classList.toggle("open",o);store.set("qv-"+s.id,o?"1":"0");if(o)refreshAll()}});
// tap mode
function drawTap(){$("tapPvw").className=tap==="pvw"?"green":"";$("tapPgm").className=tap==="pgm"?"red":""}
$("tapPvw").onclick=()=>{tap="pvw";store.set("qv-tap",tap);drawTap()};$("tapPgm").onclick=()=>{tap="pgm";store.set("qv-tap",tap);drawTap()};drawTap();
// pictures
const snaps=new Map();
function snap(img,source,width,period){const o=snaps.get(img);if(o&&o.source===source&&o.width===width)return;snaps.set(img,{source,width,period,busy:false,last:0,url:null})}
function refreshAll(){snaps.forEach(s=>s.last=0)}
function pump(){const now=Date.now();if(document.hidden)return;snaps.forEach((s,img)=>{if(s.busy||now-s.last<s.period)return;
if(!img.isConnected){snaps.delete(img);return}const r=img.getBoundingClientRect();if(r.bottom<0||r.top>innerHeight||r.width===0)return;
s.busy=true;s.last=now;fetch("/api/snapshot/"+encodeURIComponent(s.source)+"?w="+s.width,{cache:"no-store"}).then(r=>r.ok?r.blob():null).then(b=>{if(!b)return;
const old=s.url;s.url=URL.createObjectURL(b);img.src=s.url;if(old)setTimeout(()=>URL.revokeObjectURL(old),1000)}).catch(()=>{}).finally(()=>{s.busy=false})})}
snap($("pvwImg"),"pvw",640,200);snap($("pgmImg"),"pgm",640,200);setInterval(pump,50);
// meters
let meters={};
function peak(list){if(!list||!list.length)return -100;let m=-100;for(const v of list)m=Math.max(m,v===null?-100:v);return m}
function pct(db){return Math.max(0,Math.min(100,(db+60)/60*100))}
function pollMeters(){const shown=(view==="panel"||$("sec-audio").classList.contains("open"))&&!document.hidden;
if(!shown){setTimeout(pollMeters,200);return}
fetch("/api/audio",{cache:"no-store"}).then(r=>r.ok?r.json():null).then(a=>{if(!a)return;meters={MASTER:peak(a.master&&a.master.peak_db)};
for(const s of a.strips||[])meters[s.id]=peak(s.meter&&s.meter.peak_db);drawMeters()}).catch(()=>{}).finally(()=>setTimeout(pollMeters,200))}
function drawMeters(){document.querySelectorAll("[data-meter]").forEach(m=>{const p=pct(meters[m.dataset.meter]??-100);const i=m.firstElementChild;
if(m.classList.contains("vmeter"))i.style.height=p+"%";else i.style.width=(100-p)+"%"})}
pollMeters();
// helpers on the state
function internal(i){return typeof i.spec==="string"&&(i.spec.startsWith("delay")||i.spec==="mix:delay")}
function visible(){return state?(state.inputs||[]).filter(i=>!internal(i)):[]}
function busVal(b){if(b==="Black")return"BLACK";if(b==="Bars")return"BARS";if(b&&typeof b==="object"&&"Input" in b)return String(b.Input);return""}
function running(o){return typeof o.status==="string"&&(o.status.startsWith("Running")||o.status.startsWith("Starting"))}
function kindOf(o){const k=o.config&&o.config.kind;return k&&typeof k==="object"?Object.keys(k)[0]:String(k||"")}
function level(db){return typeof db==="number"?(db>=0?"+":"")+db.toFixed(1):"−∞"}
function focused(e){return document.activeElement===e}
function transName(t){if(!t)return"mix";const k=t.kind;if(typeof k==="string")return k==="Merge"?"morph":k.toLowerCase();
if(k&&typeof k==="object"){if("Wipe" in k){const p=k.Wipe&&k.Wipe.pattern;return p==="Circle"?"iris":p==="Box"?"box":"wipe"}return Object.keys(k)[0].toLowerCase()}return"mix"}
function sendTransition(sel,fr){let n=parseInt(fr.value,10);if(!(n>=1))n=25;send("transition "+sel.value+" "+n)}
function tbarControl(t){t.addEventListener("input",()=>{const v=t.value;later(t.id,15,()=>send("tbar "+v));if(parseFloat(v)>=1)later(t.id+"back",150,()=>{t.value=0})})}
tbarControl($("tbar"));tbarControl($("ptbar"));
for(const [s,f] of [["trans","frames"],["ptrans","pframes"]]){$(s).onchange=()=>sendTransition($(s),$(f));$(f).onchange=()=>sendTransition($(s),$(f))}
function fader(value,onSend,key){const f=el("input");f.type="range";f.min=-60;f.max=12;f.step=0.5;f.value=value;f.oninput=()=>later(key,40,()=>onSend(f.value));return f}
// drawing
function render(){const sw=state.switcher||{};
const prod=state.production;let name=prod?String(prod).split(/[\\/]/).pop().replace(/\.tzlproj$/,""):"Untitled production";
$("title").textContent=name+(state.edited?" *":"");
const outs=state.outputs||[];const count=ks=>outs.filter(o=>running(o)&&ks.includes(kindOf(o))).length;
let rec=count(["Record"]);if(state.recording&&state.recording.files)rec+=Math.max(1,state.recording.files.length||state.recording.files);
$("chipRec").textContent="● REC "+rec;$("chipRec").className="chip"+(rec>0?" red":"");
const st=count(["Srt","Rtmp","Whep","Whip"]);$("chipStream").textContent="● STREAM "+st;$("chipStream").className="chip"+(st>0?" red":"");
const nt=count(["Ndi","Omt"]);$("chipNet").textContent="NDI·OMT "+nt;$("chipNet").className="chip"+(nt>0?" blue":"");
$("chipAir").className="chip"+(state.on_air?" red":"");$("chipFtb").className="chip"+(sw.ftb_on?" red":"");
$("format").textContent=state.format||"";const ref=state.timing&&state.timing.reference;
if(ref){$("sync").style.display="";$("sync").textContent=ref.label||"";$("sync").className="chip"+(ref.locked?" green":"")}else $("sync").style.display="none";
renderPanel();
$("auto").className=sw.auto_running?"red":"";$("ftb").className=sw.ftb_on?"red":"";
if(!focused($("trans")))$("trans").value=transName(sw.transition);
if(!focused($("frames"))&&sw.transition&&sw.transition.frames)$("frames").value=sw.transition.frames;
if(!focused($("tbar"))&&!sw.auto_running&&typeof sw.position==="number")$("tbar").value=sw.position;
renderTiles();renderSupers();renderAudio();renderReplay();renderPtz();renderScripts();renderOutputs();applyReadonly()}
function renderTiles(){const box=$("tiles");const ins=visible();const keep=new Map([...box.children].map(c=>[c.dataset.id,c]));
ins.forEach((i,n)=>{const id=String(i.id);let t=keep.get(id);if(!t){t=el("div","tile");t.dataset.id=id;const img=el("img");img.alt="";t.append(img,el("div","name"));
t.onclick=()=>send((tap==="pgm"?"program ":"preview ")+word(id));snap(img,id,320,1000)}keep.delete(id);
t.lastChild.textContent=i.name;const pg=(tally.program||[]).includes(i.id),pv=(tally.preview||[]).includes(i.id);t.className="tile"+(pg?" pgm":pv?" pvw":"");
if(box.children[n]!==t)box.insertBefore(t,box.children[n]||null)});keep.forEach(t=>t.remove())}
function renderSupers(){const box=$("supers");box.replaceChildren();const sup=(state.switcher||{}).supers||[];
sup.forEach((s,n)=>{if(!s.enabled)return;const m=s.mix||0;box.append(btn("SUPER "+(n+1),"super "+(n+1)+" toggle",m>=1?"red":m>0?"amber":""))});box.append(btn("ALL OFF","supers off","purple"))}
function renderAudio(){const box=$("audio");const rows=[{id:"MASTER",name:"MASTER",gain:(state.audio||{}).master_db??0,master:true}];
for(const i of visible())if(i.audio)rows.push({id:String(i.id),name:i.name,gain:i.audio.gain_db,mute:i.audio.mute});
const keep=new Map([...box.children].map(c=>[c.dataset.id,c]));
rows.forEach((r,n)=>{let s=keep.get(r.id);if(!s){s=el("div","strip");s.dataset.id=r.id;const mute=r.master?el("span"):btn("MUTE","mute "+word(r.id)+" toggle");
const f=fader(r.gain??0,v=>send(r.master?"master "+v:"gain "+word(r.id)+" "+v),"f"+r.id);const m=el("div","meter");m.dataset.meter=r.id;m.append(el("i"));
s.append(el("span"),mute,f,el("span","dim"),m)}keep.delete(r.id);const c=s.children;c[0].textContent=r.name;if(!r.master)c[1].className=r.mute?"red":"";
if(!focused(c[2]))c[2].value=r.gain??0;c[3].textContent=level(r.gain);if(box.children[n]!==s)box.insertBefore(s,box.children[n]||null)});keep.forEach(s=>s.remove());drawMeters()}
function renderReplay(){const sec=$("sec-replay"),box=$("replay");const r=state.replay;sec.style.display=r?"":"none";if(!r)return;box.replaceChildren();
const ch=(r.channels||[]).find(c=>c.channel===chan);const head=el("div","row");
for(const c of["A","B"]){const b=el("button",c===chan?"blue":"",c);b.onclick=()=>{chan=c;renderReplay()};head.append(b)}
let text="";if(ch){if(ch.live)text="LIVE";else if(ch.playing)text="PLAYING "+Math.round((ch.speed||0)*100)+"%"+(ch.reel?" · REEL":"");else text="PAUSED"}
head.append(el("span","dim",text));box.append(head);const l="replay "+chan+" ";const ctl=el("div","row");
ctl.append(btn("MARK IN",l+"in"),btn("MARK OUT",l+"out"),btn("LAST 10 s",l+"last 10"),btn("▶ / ❚❚",l+"toggle",ch&&ch.playing?"blue":""),btn("LIVE",l+"live"));
for(const s of[25,50,75,100])ctl.append(btn(s+"%",l+"speed "+s));box.append(ctl,el("div","dim","EVENTS"));
const ev=(r.events||[]).slice(-8).reverse();if(!ev.length)box.append(el("div","dim","No events yet."));
for(const e of ev){const it=el("div","item");it.append(el("span","",e.name),el("span","dim",(Number(e.seconds)||0).toFixed(1)+" s · "+(e.angle??"")),
btn("PLAY",l+"play "+word(e.id),ch&&ch.event===e.id?"blue":""),btn("CUE",l+"cue "+word(e.id)));box.append(it)}}
let ptzCam="PREVIEW";
function renderPtz(){const sec=$("sec-ptz"),box=$("ptz");const cams=state.ptz||[];sec.style.display=cams.length?"":"none";if(!cams.length)return;box.replaceChildren();
const sel=el("select");sel.append(new Option("The camera on preview","PREVIEW"));for(const c of cams)sel.append(new Option(c.name,String(c.input)));sel.value=ptzCam;
sel.onchange=()=>{ptzCam=sel.value;renderPtz()};const cam=()=>ptzCam==="PREVIEW"?"PREVIEW":word(ptzCam);
const hold=(label,down,up)=>{const b=el("button","",label);let on=false;const stop=()=>{if(on){on=false;send("ptz "+cam()+" "+up)}};
b.onpointerdown=()=>{on=true;send("ptz "+cam()+" "+down)};b.onpointerup=stop;b.onpointercancel=stop;b.onpointerleave=stop;return b};
const pad=el("div","pad");const d=[["↖",-.6,.6],["↑",0,.6],["↗",.6,.6],["←",-.6,0],null,["→",.6,0],["↙",-.6,-.6],["↓",0,-.6],["↘",.6,-.6]];
for(const x of d){if(!x){const h=el("button","","⌂");h.onclick=()=>send("ptz "+cam()+" home");pad.append(h)}else pad.append(hold(x[0],"move "+x[1]+" "+x[2],"stop"))}
const z=el("div","row");z.append(hold("ZOOM +","zoom 0.6","zoom 0"),hold("ZOOM −","zoom -0.6","zoom 0"));
const chosen=ptzCam==="PREVIEW"?cams[0]:cams.find(c=>String(c.input)===ptzCam)||cams[0];const pr=el("div","row");
for(let n=1;n<=8;n++){const p=(chosen&&chosen.presets||[]).find(x=>x.slot===n);const b=el("button","",p?n+" "+p.name:String(n));b.onclick=()=>send("ptz "+cam()+" preset "+n);pr.append(b)}
box.append(sel,pad,z,pr)}
function renderScripts(){const sec=$("sec-scripts"),box=$("scripts");const sc=state.scripts||[];sec.style.display=sc.length?"":"none";box.replaceChildren();
for(const s of sc){const it=el("div","item");const note=s.error?"⚠ "+String(s.error).split("\n")[0]:s.running?"running":"";
it.append(el("span","",s.name),el("span","dim",note),s.running?btn("STOP","script stop "+word(s.name),"red"):btn("RUN","script run "+word(s.name)));box.append(it)}}
function renderOutputs(){const box=$("outputs");box.replaceChildren();const outs=state.outputs||[];if(!outs.length)box.append(el("div","dim","No outputs."));
for(const o of outs){const it=el("div","item");it.append(el("span","",o.name),el("span","dim",o.status),running(o)?btn("STOP","output stop "+o.id,"red"):btn("START","output start "+o.id));box.append(it)}}
function applyReadonly(){document.body.classList.toggle("readonly",readonly);document.querySelectorAll(".view button,.view input").forEach(e=>{e.disabled=readonly})}
// panel view
const slotMv=[0,1].map(n=>{const v=store.get("qv-mv"+n);if(v===null)return n;const x=parseInt(v,10);return isNaN(x)||x<0?0:x});
let matrixSig="",stripSig="",lastNarrow=null;
function narrow(){return innerWidth<=760}
addEventListener("resize",()=>{const n=narrow();if(n!==lastNarrow){lastNarrow=n;renderPanel()}});
function renderPanel(){if(view!=="panel"||!state)return;const sw=state.switcher||{};renderSlots();
$("pftb").className=sw.ftb_on?"red":"";$("pauto").className=sw.auto_running?"red":"";
if(!focused($("ptbar"))&&!sw.auto_running&&typeof sw.position==="number")$("ptbar").value=sw.position;renderMatrix();renderMixer();applyReadonly()}
function renderSlots(){const box=$("slots");const mvs=state.multiviews||[];const n=Math.min(mvs.length,narrow()?1:2);box.style.gridTemplateColumns="repeat("+Math.max(n,1)+",1fr)";
while(box.children.length>n)box.lastChild.remove();
for(let s=0;s<n;s++){let slot=box.children[s];if(!slot){slot=el("div","slot");const sel=el("select");const pic=el("div","pic");const img=el("img");img.alt="";pic.append(img);slot.append(sel,pic);box.append(slot);
sel.onchange=()=>{slotMv[s]=parseInt(sel.value,10);store.set("qv-mv"+s,String(slotMv[s]));renderSlots();refreshAll()}}
const idx=slotMv[s]<mvs.length?slotMv[s]:Math.min(s,mvs.length-1);const sel=slot.firstChild,pic=slot.lastChild,img=pic.firstChild;
const names=JSON.stringify(mvs.map(m=>m.name));if(sel.dataset.names!==names){sel.replaceChildren();mvs.forEach((m,i)=>sel.append(new Option(m.name,String(i))));sel.dataset.names=names}
sel.value=String(idx);sel.style.display=mvs.length<2?"none":"";snap(img,"mv"+(idx+1),n===2?960:1280,150);
const tiles=JSON.stringify(mvs[idx].tiles||[]);if(pic.dataset.tiles!==tiles){pic.dataset.tiles=tiles;[...pic.querySelectorAll(".cell")].forEach(c=>c.remove());
for(const t of mvs[idx].tiles||[]){if(t.source===undefined||t.source===null||t.source==="pgm"||t.source==="pvw"||!t.rect)continue;const [x0,y0,x1,y1]=t.rect;const c=el("div","cell");
c.style.left=x0*100+"%";c.style.top=y0*100+"%";c.style.width=(x1-x0)*100+"%";c.style.height=(y1-y0)*100+"%";c.onclick=()=>send("preview "+word(t.source));pic.append(c)}}}}
function renderMatrix(){const box=$("matrix");const sw=state.switcher||{};const ins=visible();
const sources=[{v:"BLACK",l:"BLK",t:"Black"},{v:"BARS",l:"BARS",t:"Bars"}].concat(ins.map((i,n)=>({v:String(i.id),l:String(n+1),t:(n+1)+"  "+i.name})));
const dsks=(sw.supers||[]).map((s,n)=>({s,n:n+1})).filter(d=>d.s.enabled);const sig=JSON.stringify([sources,dsks.map(d=>d.n)]);
if(sig!==matrixSig){matrixSig=sig;box.replaceChildren();const row=(lab,line)=>{const r=el("div","mrow");r.append(lab);for(const s of sources){const b=el("button",s.l.length>2?"wide":"",s.l);b.title=s.t;b.dataset.v=s.v;b.onclick=()=>send(line(s.v));r.append(b)}box.append(r);return r};
const lp=el("span","lab","PGM");lp.style.color="#ff8080";row(lp,v=>"program "+v).dataset.bus="pgm";const lv=el("span","lab","PVW");lv.style.color="#80e090";row(lv,v=>"preview "+v).dataset.bus="pvw";
for(const d of dsks){const lab=btn("DSK "+d.n,"super "+d.n+" toggle","lab");row(lab,v=>"super "+d.n+" source "+v).dataset.bus="dsk"+d.n}}
const pg=busVal(sw.program),pv=busVal(sw.preview);
for(const r of box.children){const bus=r.dataset.bus;let lit="",cls="";if(bus==="pgm"){lit=pg;cls="red"}else if(bus==="pvw"){lit=pv;cls="green"}
else{const n=parseInt(bus.slice(3),10);const s=(sw.supers||[])[n-1]||{};lit=busVal(s.source);cls="blue";const m=s.mix||0;const lab=r.firstChild;
lab.className="lab"+(m>=1?" red":m>0?" amber":"");lab.title=m>0?"On air: tap to take it off":"Tap to put it on air"}
for(const b of r.querySelectorAll("button[data-v]")){b.classList.toggle(cls,b.dataset.v===lit)}}}
function renderMixer(){const box=$("mixer");const ins=visible();const rows=[{id:"MASTER",l:"MST",t:"Master",gain:(state.audio||{}).master_db??0,master:true}];
ins.forEach((i,n)=>{if(i.audio)rows.push({id:String(i.id),l:String(n+1),t:i.name,gain:i.audio.gain_db,mute:i.audio.mute})});
const have=new Map([...box.children].map(c=>[c.dataset.id,c]));const sig=rows.map(r=>r.id).join(",");
const strips=rows.map(r=>{let s=have.get(r.id);if(!s){s=el("div","pstrip");s.dataset.id=r.id;const lab=el("span","",r.l);const mf=el("div","mf");const m=el("div","vmeter");m.dataset.meter=r.id;m.append(el("i"));
const f=fader(r.gain??0,v=>send(r.master?"master "+v:"gain "+word(r.id)+" "+v),"p"+r.id);mf.append(m,f);s.append(lab,mf,el("span","dim"),r.master?el("span"):btn("MUTE","mute "+word(r.id)+" toggle"))}
const c=s.children;c[0].textContent=r.l;c[0].title=r.t;if(r.master)c[0].style.color="#ff8080";const f=c[1].lastChild;if(!focused(f))f.value=r.gain??0;c[2].textContent=level(r.gain);if(!r.master)c[3].className=r.mute?"red":"";return s});
if(sig!==stripSig){stripSig=sig;box.replaceChildren(...strips)}drawMeters()}
// connection
function onMessage(ev){let m;try{m=JSON.parse(ev.data)}catch(e){return}
if(m.type==="state"){state=m;if(m.tally)tally=m.tally;render()}else if(m.type==="tally"){tally={program:m.program||[],preview:m.preview||[]};if(state)renderTiles()}
else if(m.type==="reply"){showErr(m.ok?"":m.error)}}
function connect(){ws=new WebSocket((location.protocol==="https:"?"wss://":"ws://")+location.host+"/api/ws");
ws.onopen=()=>{$("conn").textContent="● connected";$("conn").className="ok";showErr("")};ws.onmessage=onMessage;
ws.onclose=()=>{$("conn").textContent="● disconnected — retrying…";$("conn").className="bad";
fetch("/api/me",{cache:"no-store"}).then(r=>r.ok?null:r.json()).then(d=>{if(d&&d.login===true)showLogin(d);else setTimeout(connect,1000)}).catch(()=>setTimeout(connect,1000))}}
function showLogin(d){const msg=$("loginMsg");let text="Log in to control the switcher.",error=false;
if(d&&d.setup)text=SETUP;else if(d&&d.error&&d.error!==NEED){text=d.error;error=true}
msg.textContent=text;msg.className=error?"error":"";$("login").style.display="flex";$("user").focus()}
$("loginForm").onsubmit=e=>{e.preventDefault();fetch("/api/login",{method:"POST",headers:{"Content-Type":"application/json"},body:JSON.stringify({user:$("user").value,password:$("pass").value})})
.then(r=>{if(r.status===200){$("pass").value="";$("login").style.display="none";start();return}return r.json().catch(()=>({error:"log in failed"})).then(showLogin)}).catch(()=>showLogin({error:"log in failed"}))};
$("logout").onclick=()=>fetch("/api/logout",{method:"POST"}).finally(()=>location.reload());
function start(){fetch("/api/me",{cache:"no-store"}).then(r=>r.json().then(d=>({ok:r.ok,d}))).then(({ok,d})=>{if(!ok){showLogin(d);return}
$("who").textContent=d.local?"":d.who+" · "+d.role;readonly=d.role==="Viewer";$("logout").style.display=d.local?"none":"";applyReadonly();connect()}).catch(()=>setTimeout(start,1000))}
setTimeout(()=>setView(hash.get("view")||store.get("qv-view")||"classic"),0);
start();
</script>
</body>
</html>
)page";

}  // namespace qv::api::http
