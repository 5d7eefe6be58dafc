// Stand-in for the web UI until its build is part of the tree: shows the product name and an icon.
const root = document.getElementById("root");
const title = document.createElement("h1");
title.textContent = "Tessary";
const icon = document.createElement("img");
icon.src = "./assets/tile.svg";
icon.alt = "";
root.append(icon, title);
window.__placeholderMounted = true;
