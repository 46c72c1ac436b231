// Placeholder page: proves the command channel. It shows the answers of app_info and status, asks
// for the status again one second after each answer, and gives the tray its look each time.
"use strict";

function show(id, text) {
  document.getElementById(id).textContent = text;
}

async function showAnswer(id, command) {
  try {
    const answer = await invoke(command);
    show(id, JSON.stringify(answer, null, 2));
    return answer;
  } catch (rejection) {
    show(id, "rejected: " + rejection);
    return null;
  }
}

async function poll(name) {
  const answer = await showAnswer("status", "status");
  const state = answer && answer.ok ? answer.status.state : "problem";
  invoke("set_tray", {
    state,
    tip: name + " · " + state,
    words: { open: "Open", disconnect: "Disconnect", quit: "Close this window" },
    profiles: answer ? answer.status.profiles.map((p) => ({
      id: p.id, label: p.label, connected: p.word === "connected" || p.word === "connecting", current: p.current,
    })) : [],
  }).catch(() => {});
  setTimeout(() => poll(name), 1000);
}

document.addEventListener("DOMContentLoaded", async () => {
  const info = await showAnswer("app-info", "app_info");
  const name = info ? info.name : "VPN";
  document.title = name;
  show("title", name);
  poll(name);
});
