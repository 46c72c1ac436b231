// Placeholder page: proves the command channel by showing the answers of app_info and status.
"use strict";

function show(id, text) {
  document.getElementById(id).textContent = text;
}

async function showAnswer(id, command) {
  try {
    show(id, JSON.stringify(await invoke(command), null, 2));
  } catch (rejection) {
    show(id, "rejected: " + rejection);
  }
}

document.addEventListener("DOMContentLoaded", async () => {
  await showAnswer("app-info", "app_info");
  await showAnswer("status", "status");
  try {
    const info = await invoke("app_info");
    document.title = info.name;
    show("title", info.name);
  } catch (rejection) {
    // The heading keeps its placeholder text.
  }
});
