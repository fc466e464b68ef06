// The Settings window ("main").
import "../styles/common.css";
import "../styles/settings.css";
import { mountPage } from "../lib/answers";

mountPage("Orvane Settings", [
  { command: "get_server_info" },
  { command: "get_theme" },
  { command: "get_log_level" },
  { command: "get_developer_mode" },
  { command: "get_selected_interface" },
  { command: "list_network_interfaces" },
  { command: "plugin:app|version" },
]);
