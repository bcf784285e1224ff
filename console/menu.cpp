#include "console/menu.h"

#include "console/screen.h"
#include "port/registers.h"
#include "port/serial_lines.h"

namespace {

char Choice;

// Clears row y from column x, leaves one blank there, writes line_a on the
// next row and line_b on the row after it, clearing that row first.
void Message_Block(int x, int y, const char* line_a, const char* line_b) {
  gotoxy(x, y);
  clreol();
  Write_Text(" \n");
  Write_Text(line_a);
  clreol();
  Write_Text(line_b);
}

void Paint_Menu() {
  Write_Text("---> Enter a menu number <---");
  Write_Text("\n");
  Write_Text("---> Power UP Port Power = 1 \n");
  Write_Text("---> Power DOWN Port Power = 0 \n ");
  Write_Text(" \n");
  Write_Text("---> ENABLE the +2.0V Power Supply (MAX1733) = 7 \n");
  Write_Text("---> DISABLE the +2.0V Power Supply (MAX1733) = 8 \n ");
  Write_Text(" \n");
  Write_Text("---> READ Data from the Port = 4 \n ");
  Write_Text("---> Optional *** WRITE Data to the Port = 5 \n ");
  Write_Text(" \n");
  Write_Text("---> Exit the Program = 9 \n ");
  Write_Text(" \n");
  Write_Text("---> Enter Your Selection: \n");
}

// The transfer commands, selections "4" and "5".
void Read_Command();
void Write_Command();

void Dispatch() {
  switch (Choice) {
    case '1':
      Message_Block(20, 17, "Turning ON LPT Port Power \n", "LPT Port Power = ON \n");
      PortData = 0xFF;
      Port_Write(PortAddress, PortData);
      break;
    case '0':
      Message_Block(20, 17, "Turning OFF LPT Port Power \n", "LPT Port Power = OFF \n");
      PortData = 0;
      Port_Write(PortAddress, PortData);
      break;
    case '7':
      Message_Block(20, 20, "Enabling 2V Power Supply \n", "MAX1733 2V Power Supply = Enabled \n");
      Port_Write(ControlPort, CP_Enable);
      break;
    case '8':
      Message_Block(20, 20, "Disabling 2V Power Supply \n",
                    "MAX1733 2V Power Supply = Disabled \n");
      Port_Write(ControlPort, CP_Disable);
      break;
    case '4':
      Read_Command();
      break;
    case '5':
      Write_Command();
      break;
    case '9':
      break;
    default:
      gotoxy(20, 15);
      clreol();
      Write_Text(" \n");
      Write_Text("Invalid Selection, try again               \n");
      break;
  }
}

// Supply off, data lines low (the safe state's values), three rising tones.
void Exit_Sequence() {
  gotoxy(20, 16);
  clreol();
  Write_Text(" \n");
  Write_Text("Disabling the MAX1733 Power Supply \n");
  Port_Write(ControlPort, Safe_Control);
  sound(700);
  delay(1000);
  Write_Text(" \n");
  Write_Text("Powering down the port before exiting program \n");
  clreol();
  Write_Text(" \n");
  PortData = Safe_PortData;
  Port_Write(PortAddress, PortData);
  Write_Text("Port Status = Powered Down \n");
  sound(900);
  delay(1000);
  sound(1100);
  delay(1000);
  nosound();
}

void Read_Command() {
  Input_PortData = Receive_In(static_cast<std::int16_t>(StatusPort));
  gotoxy(24, 23);
  clreol();
  Write_Text(" \n");
  Write_Text("The Port input data is ");
  Write_Number(Input_PortData);
  clreol();
  Write_Text("\n");
}

void Write_Command() {
  Send_Out(Out_PortData);
  gotoxy(24, 23);
  clreol();
  Write_Text(" \n");
  Write_Text("Sending out Data to the Port \n");
  clreol();
}

}  // namespace

int Menu_Main() {
  Choice = '0';
  Port_Write(PortAddress, Safe_PortData);
  Port_Write(ControlPort, Safe_Control);
  clrscr();
  Paint_Menu();

  while (Choice != '9') {
    gotoxy(28, 13);
    clreol();
    const int selection = Read_Selection();
    // Input has ended (or a termination signal arrived): no "9" can come
    // any more, so leave the board safe the same way "9" does.
    if (selection == No_Selection) {
      break;
    }
    Choice = static_cast<char>(selection);
    Dispatch();
  }

  Stop_Input();
  Exit_Sequence();
  return 0;
}
